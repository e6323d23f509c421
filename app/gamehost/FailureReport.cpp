/*
 * Turns a stream of failures and engine log lines into entries with counts. AddFailure and
 * AddLogLine both go through Find, which looks up or adds an entry in the list it is given; the
 * caller then raises the count. Each list has its own limit, but they share one overflow note.
 * Finish and WriteSummary only read what was gathered, so they belong at the end of a run.
 */
#include "app/gamehost/FailureReport.hpp"

#include <algorithm>
#include <ostream>

namespace gh::app::gamehost {
namespace {

std::string_view FirstLine(std::string_view text) {
    // Without a line break find gives npos, and substr returns the whole text.
    return text.substr(0, text.find('\n'));
}

}  // namespace

// A new entry starts at count 0. The pointer leads into the vector, so use it before the next
// entry is added.
FailureReport::Entry* FailureReport::Find(std::vector<Entry>& entries, const std::string& where,
                                          const std::string& text, bool& isNew) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.text == text && e.where == where; });
    isNew = it == entries.end();
    if (!isNew) {
        return &*it;
    }
    // Tested after the lookup, so entries already kept go on counting when the list is full.
    if (entries.size() >= kMaxDistinct) {
        if (!overflowNoted_) {
            overflowNoted_ = true;
            err_ << "gamehost: more than " << kMaxDistinct
                 << " distinct errors; further ones are counted, not shown\n";
        }
        return nullptr;
    }
    entries.push_back({where, text, 0});
    return &entries.back();
}

void FailureReport::AddFailure(std::string where, std::string message, std::string traceback) {
    // Counted before the lookup, so the total equals the kept counts plus otherFailures_.
    ++failureCount_;
    bool isNew = false;
    Entry* entry = Find(failures_, where, message, isNew);
    if (entry == nullptr) {
        ++otherFailures_;
        return;
    }
    ++entry->count;
    if (isNew) {
        err_ << "gamehost: script error in " << where << ": " << message << "\n";
        if (!traceback.empty()) {
            err_ << traceback << "\n";
        }
        err_.flush();
    }
}

void FailureReport::AddLogLine(engine::LogLevel level, std::string_view line) {
    if (level == engine::LogLevel::Info) {
        err_ << line << "\n";
        return;
    }
    bool isNew = false;
    Entry* entry = Find(logLines_, {}, std::string(line), isNew);
    if (entry != nullptr) {
        ++entry->count;
    }
    if (isNew) {
        err_ << "error: " << line << "\n";
    }
}

void FailureReport::Finish() {
    for (const Entry& e : failures_) {
        // The first copy was written when it came, so five copies read "repeated 4 more times";
        // the summary says "(5 times)".
        if (e.count > 1) {
            err_ << "gamehost: (repeated " << e.count - 1 << " more times) script error in " << e.where
                 << ": " << FirstLine(e.text) << "\n";
        }
    }
    for (const Entry& e : logLines_) {
        if (e.count > 1) {
            err_ << "gamehost: (repeated " << e.count - 1 << " more times) error: " << FirstLine(e.text)
                 << "\n";
        }
    }
    err_.flush();
}

void FailureReport::WriteSummary(std::ostream& out) const {
    out << "failures: " << failureCount_ << "\n";
    for (const Entry& e : failures_) {
        out << "  " << e.where << ": " << e.text;
        if (e.count > 1) {
            out << " (" << e.count << " times)";
        }
        out << "\n";
    }
    if (otherFailures_ > 0) {
        out << "  (" << otherFailures_ << " more of other kinds, not kept)\n";
    }
}

}  // namespace gh::app::gamehost
