// The client's report of the failures the engine reports during a run and of the engine log's error
// lines. Each distinct failure (where, message) is written to the error stream the first time it comes,
// with its traceback; later copies are only counted, and Finish writes each count once. The summary
// counts every failure and lists the distinct ones with their counts. Memory stays bounded: at most
// kMaxDistinct distinct failures and kMaxDistinct distinct log lines are kept; past that, new ones are
// counted as "other" and the error stream says so once.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Log.hpp"

namespace gh::app::gamehost {

class FailureReport {
  public:
    static constexpr std::size_t kMaxDistinct = 64;

    // Keeps a reference to `err`, which must outlive the report.
    explicit FailureReport(std::ostream& err) : err_(err) {}

    // One failure: `where` names the host or component, `traceback` may be empty. Raises only what
    // the stream or an allocation raises.
    void AddFailure(std::string where, std::string message, std::string traceback);
    // One engine log line, for a log sink: info lines pass through, error lines are collapsed like
    // failures.
    void AddLogLine(engine::LogLevel level, std::string_view line);
    // Writes the repeat count of every distinct failure and log line that came more than once.
    void Finish();

    std::uint64_t FailureCount() const noexcept { return failureCount_; }
    // "failures: N" and one line per distinct failure, with its count when it came more than once.
    void WriteSummary(std::ostream& out) const;

  private:
    struct Entry {
        std::string where;
        std::string text;
        std::uint64_t count = 0;
    };
    // The kept entry for (where, text), or null after writing the overflow note once.
    Entry* Find(std::vector<Entry>& entries, const std::string& where, const std::string& text, bool& isNew);

    std::ostream& err_;
    std::vector<Entry> failures_;
    std::vector<Entry> logLines_;
    std::uint64_t failureCount_ = 0;
    std::uint64_t otherFailures_ = 0;
    bool overflowNoted_ = false;
};

}  // namespace gh::app::gamehost
