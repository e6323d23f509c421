// The fuzz targets. Each takes one input and returns 0; an input it refuses is simply reported by the
// code under test (an exception of the documented kind, a null, a log line). A crash, a sanitizer
// report, an exception of another kind or a broken invariant (Fail) is a finding.
//
// The build makes one libFuzzer executable per entry of kTargets (fuzz_<name>), and the replay test runs
// every file of corpus/<name>/ through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gh::fuzz {

// Asset archive bytes, opened as the host opens a script archive, and every text entry the table names
// first loaded.
namespace asset_archive {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
// Text given to the strict Base64 decoder (decoding must round-trip) and to the DES stored-string
// decipher under the deployment's key text.
namespace base64_des {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
// Bytes deciphered as an enciphered assembly under a fixed password and salt.
namespace decrypt {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
// A build-settings file read by the content tool; what reads back and formats again must read back equal.
namespace build_settings {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
// Lua source loaded as an assembly into a fresh domain, its script types then prewarmed and instantiated.
namespace assembly_source {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

// Archive bytes through the content road: open, text asset, decipher, verify against the fixed key.
namespace content_road {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}
// Lua source signed with the fixed key inside the target and loaded through the verifying road.
namespace signed_assembly {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

// Bytes given to the chunk-sequence reader of assemblies (one chunk per source).
namespace chunk_sequence {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

// Word-list file bytes given to the sensitive-word filter (what it accepts must hold what the file says).
namespace word_list {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

// JSON text decoded into a fixture script type; what decodes must encode and decode back the same.
namespace json_decode {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

// Bytes walked by the protocol-buffers wire reader as unknown fields (tags read, payloads skipped).
namespace proto_wire {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

// Bytes deserialized as a fixture script message in one long-lived domain, and into one kept object.
namespace proto_message {
int FuzzOne(const std::uint8_t* data, std::size_t size);
}

struct Target {
    std::string_view name;
    int (*fuzzOne)(const std::uint8_t* data, std::size_t size);
};

inline constexpr Target kTargets[] = {
    {"asset_archive", &asset_archive::FuzzOne},
    {"base64_des", &base64_des::FuzzOne},
    {"decrypt", &decrypt::FuzzOne},
    {"build_settings", &build_settings::FuzzOne},
    {"assembly_source", &assembly_source::FuzzOne},
    {"content_road", &content_road::FuzzOne},
    {"signed_assembly", &signed_assembly::FuzzOne},
    {"chunk_sequence", &chunk_sequence::FuzzOne},
    {"word_list", &word_list::FuzzOne},
    {"json_decode", &json_decode::FuzzOne},
    {"proto_wire", &proto_wire::FuzzOne},
    {"proto_message", &proto_message::FuzzOne},
};

}  // namespace gh::fuzz
