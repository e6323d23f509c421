// The filter's installed pair and the word-list reader.
//
// The pair lives behind one pointer in a slot guarded by a mutex held only to copy or swap that
// pointer (as lang::AtomicDelegate does, and for its reason: libstdc++ 12's atomic shared_ptr is racy
// under the thread sanitizer). A pair is complete before it is published and never changes after, so a
// query works on its snapshot without a lock. A replaced pair is destroyed outside the lock.
//
// The reader trusts no field: every count and length is checked against the bytes that remain before
// anything is reserved or copied, so a damaged count cannot exhaust memory.
#include "services/SensitiveWordsNative.hpp"

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/lang/Culture.hpp"
#include "platform/lang/Error.hpp"
#include "platform/lang/Task.hpp"
#include "services/TextCodec.hpp"

namespace gh::services {

namespace detail {

struct InstalledWords {
    TextList words;
    std::unordered_set<lang::Text> wordsHashset;
};

class WordListSlot {
  public:
    lang::Ref<const InstalledWords> Load() const {
        std::lock_guard lock(mutex_);
        return installed_;
    }
    void Install(lang::Ref<const InstalledWords> next) {
        {
            std::lock_guard lock(mutex_);
            installed_.swap(next);
        }
        // `next` now holds the previous pair, released here, outside the lock.
    }

  private:
    mutable std::mutex mutex_;  // guards installed_ only
    lang::Ref<const InstalledWords> installed_;
};

}  // namespace detail

namespace {

using detail::InstalledWords;

lang::Ref<const InstalledWords> MakePair(TextList words) {
    const std::vector<lang::Text>& items = words->Items();
    auto pair = std::make_shared<InstalledWords>();
    pair->wordsHashset = std::unordered_set<lang::Text>(items.begin(), items.end());
    pair->words = std::move(words);
    return pair;
}

class WordListReader {
  public:
    explicit WordListReader(std::span<const std::uint8_t> data) : data_(data) {}

    TextList Read() {
        const std::int32_t count = ReadInt32("count");
        if (count < 0) {
            Fail("count", std::to_string(count) + " at offset 0 is negative");
        }
        // Every entry takes at least its one-byte length.
        if (static_cast<std::size_t>(count) > Remaining()) {
            Fail("count", std::to_string(count) + " entries cannot fit in the " +
                              std::to_string(Remaining()) + " bytes after offset 4");
        }
        std::vector<lang::Text> words;
        words.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string entry = "entry " + std::to_string(i);
            const std::size_t at = offset_;
            const std::int32_t length = Read7BitEncodedInt(entry);
            if (length < 0) {
                Fail(entry, "the length " + std::to_string(length) + " at offset " + std::to_string(at) +
                                " is negative");
            }
            const auto text = Take(static_cast<std::size_t>(length), entry);
            words.emplace_back(DecodeUtf8Replacing(text));
        }
        return MakeTextList(std::move(words));
    }

  private:
    std::size_t Remaining() const noexcept { return data_.size() - offset_; }

    [[noreturn]] static void Fail(const std::string& what, const std::string& reason) {
        throw lang::FormatError("Failed to read word list '" + what + "': " + reason + ".");
    }

    std::span<const std::uint8_t> Take(std::size_t n, const std::string& what) {
        if (n > Remaining()) {
            Fail(what, "it needs " + std::to_string(n) + " bytes at offset " + std::to_string(offset_) +
                           ", and " + std::to_string(Remaining()) + " remain");
        }
        const auto bytes = data_.subspan(offset_, n);
        offset_ += n;
        return bytes;
    }

    std::int32_t ReadInt32(const std::string& what) {
        const auto b = Take(4, what);
        return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
    }

    std::int32_t Read7BitEncodedInt(const std::string& what) {
        const std::size_t start = offset_;
        std::uint32_t value = 0;
        for (int i = 0; i < 5; ++i) {
            if (Remaining() == 0) {
                Fail(what, "the length at offset " + std::to_string(start) + " ends with the data");
            }
            const std::uint8_t b = data_[offset_++];
            value |= std::uint32_t{b & 0x7Fu} << (7 * i);  // bits past the 32nd fall off
            if ((b & 0x80) == 0) {
                return static_cast<std::int32_t>(value);
            }
        }
        Fail(what, "the length at offset " + std::to_string(start) + " runs past 5 bytes");
    }

    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

TextList ReadWordList(const lang::Bytes& bytes) {
    if (bytes.IsNull()) {
        throw lang::ArgumentNullError("Failed to read word list 'bytes': the array is null.");
    }
    return WordListReader(bytes.Span()).Read();
}

// The query text as the list's texts are read (ill-formed bytes as U+FFFD), lower-cased.
lang::Text Lowered(const lang::Text& word) {
    return lang::Culture::Current()->ToLower(lang::Text(DecodeUtf8Replacing(Utf8Bytes(word.View()))));
}

lang::Ref<const InstalledWords> Require(const detail::WordListSlot& slot, const char* method) {
    auto installed = slot.Load();
    if (!installed) {
        throw lang::InvalidOperationError(std::string("Failed to run 'SensitiveWordsNative.") + method +
                                          "': no word list is installed.");
    }
    return installed;
}

}  // namespace

SensitiveWordsNative::SensitiveWordsNative() : slot_(std::make_shared<detail::WordListSlot>()) {}

SensitiveWordsNative::~SensitiveWordsNative() = default;

void SensitiveWordsNative::SetWords(const TextList& words) {
    if (!words) {
        throw lang::ArgumentError("Failed to run 'SensitiveWordsNative.SetWords': the word list is null.");
    }
    slot_->Install(MakePair(words));
}

void SensitiveWordsNative::SetWords(const lang::Bytes& bytes) {
    slot_->Install(MakePair(ReadWordList(bytes)));
}

void SensitiveWordsNative::SetWordsAsync(const lang::Bytes& bytes, const lang::Delegate<void()>& onComplete) {
    // A copy: the caller may change its array while the worker reads.
    lang::Bytes own = bytes.IsNull() ? lang::Bytes() : lang::Bytes::From(bytes.Span());
    auto task = lang::Task<void>::Run(
        [slot = slot_, own = std::move(own)] { slot->Install(MakePair(ReadWordList(own))); });
    task->ContinueWith([onComplete](lang::Task<void>&) {
        if (onComplete) {
            onComplete.Invoke();
        }
    });
}

bool SensitiveWordsNative::ContainsSensitiveWords(const lang::Text& word) const {
    if (word.IsNullOrEmpty()) {
        return false;
    }
    const auto installed = Require(*slot_, "ContainsSensitiveWords");
    const lang::Text lower = Lowered(word);
    if (installed->wordsHashset.contains(lower)) {
        return true;
    }
    const std::string_view text = lower.View();
    const std::vector<lang::Text>& entries = installed->words->Items();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].IsNull()) {
            throw lang::ArgumentError("Failed to run 'SensitiveWordsNative.ContainsSensitiveWords': entry " +
                                      std::to_string(i) + " of the word list is null.");
        }
        if (text.find(entries[i].View()) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool SensitiveWordsNative::IsSensitiveWords(const lang::Text& word) const {
    if (word.IsNullOrEmpty()) {
        return false;
    }
    return Require(*slot_, "IsSensitiveWords")->wordsHashset.contains(Lowered(word));
}

TextList SensitiveWordsNative::Words() const {
    const auto installed = slot_->Load();
    return installed ? installed->words : nullptr;
}

}  // namespace gh::services
