// Verifying a 16 MiB assembly image against bare EVP_DigestVerify on the same message in the same run.
// Every call is timed on its own (manual time) and each side's fastest call is compared. The road's
// form (VerifyAssemblyImageInPlace) has the limit; the copying form is shown beside it. Exit status 1 if
// the limit is exceeded.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Comparison.hpp"
#include "platform/vm/AssemblyImage.hpp"

namespace {

using namespace gh::vm;

// Builds one signed image from seeded random bytes and has three benchmarks verify it with the
// same public key. The input is created on first use and then shared read-only; only the in-place
// form works on a copy of its own. Each benchmark's name is also the label its timing is stored
// under, and main uses these names after the run to divide each library form by the bare OpenSSL
// call.
constexpr std::size_t kChunkSize = std::size_t{16} << 20;
constexpr double kLimit = 1.1;

// Holds the same signed content in two layouts: image is what the library forms take, with the
// signature inside it, and message is the contiguous input for the bare OpenSSL call. Both must
// come from the same chunk, or the bare verification fails.
struct Input {
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> message;  // prefix and chunk, in one piece
    // The deleter is handed over in reset(), so the last owner releases the key through
    // EVP_PKEY_free.
    std::shared_ptr<EVP_PKEY> publicKey;
    AssemblyKey key = AssemblyKey::FromRaw(std::vector<std::uint8_t>(AssemblyKey::kSize));
};

// The fixed seed makes chunk and key the same in every run, and Ed25519 signing is deterministic,
// so the signature repeats too. The key bytes are drawn after the chunk from the same generator,
// so changing kChunkSize also changes the key.
const Input& TheInput() {
    static const Input input = [] {
        Input in;
        std::mt19937_64 random(42);
        std::vector<std::uint8_t> chunk(kChunkSize);
        for (auto& b : chunk) {
            b = static_cast<std::uint8_t>(random());
        }
        std::uint8_t secret[32];
        for (auto& b : secret) {
            b = static_cast<std::uint8_t>(random());
        }
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret, sizeof secret), &EVP_PKEY_free);
        std::array<std::uint8_t, AssemblyKey::kSize> raw;
        // In and out parameter: the buffer's capacity before the call, the number of bytes written
        // after it.
        std::size_t rawSize = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &rawSize);
        in.key = AssemblyKey::FromRaw(raw);
        // A second key object that holds just the public half, made from the same raw bytes as
        // in.key.
        in.publicKey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()),
                           &EVP_PKEY_free);
        // The order is fixed: the signature covers this message, and the image can be assembled
        // only once the signature exists.
        in.message = AssemblyImageMessage(chunk);
        std::array<std::uint8_t, kAssemblySignatureSize> signature;
        std::size_t length = signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The digest argument is null because Ed25519 does its own hashing. OpenSSL offers it only
        // as a one-shot operation, so prefix and chunk have to lie in one piece.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx, signature.data(), &length, in.message.data(), in.message.size());
        EVP_MD_CTX_free(ctx);
        in.image = MakeAssemblyImage(signature, chunk);
        return in;
    }();
    return input;
}

void InPlace(benchmark::State& state, const std::string& name) {
    // Copied before timing starts, so the 16 MiB copy is not measured and the shared input stays
    // untouched. Every call gets this same buffer, so a call must leave it in a state that
    // verifies again.
    std::vector<std::uint8_t> image = TheInput().image;
    gh::bench::FastestCalls::TimeEach(state, name, [&] {
        benchmark::DoNotOptimize(VerifyAssemblyImageInPlace(image, TheInput().key).data());
    });
}

void Copying(benchmark::State& state, const std::string& name) {
    const Input& input = TheInput();
    gh::bench::FastestCalls::TimeEach(state, name, [&] {
        benchmark::DoNotOptimize(
            VerifyAssemblyImage(std::span<const std::uint8_t>(input.image), input.key).data());
    });
}

void BareEvpDigestVerify(benchmark::State& state, const std::string& name) {
    const Input& input = TheInput();
    // The signature directly follows the prefix in the image, so it is read from there instead of
    // being stored separately.
    const std::uint8_t* signature = input.image.data() + kAssemblyImagePrefixSize;
    gh::bench::FastestCalls::TimeEach(state, name, [&] {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Success is exactly 1; a mismatch gives 0 and other errors can be negative, so a plain
        // truth test would accept some failures. The error branch does not return, so the context
        // is still freed below.
        if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, input.publicKey.get()) != 1 ||
            EVP_DigestVerify(ctx, signature, kAssemblySignatureSize, input.message.data(),
                             input.message.size()) != 1) {
            state.SkipWithError("bare EVP verify failed");
        }
        EVP_MD_CTX_free(ctx);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string inPlace = "VerifyAssemblyImageInPlace/16MiB";
    const std::string copying = "VerifyAssemblyImage/16MiB";
    const std::string bare = "BareEvpDigestVerify/16MiB";
    benchmark::RegisterBenchmark(inPlace.c_str(), InPlace, inPlace)->UseManualTime();
    benchmark::RegisterBenchmark(copying.c_str(), Copying, copying)->UseManualTime();
    benchmark::RegisterBenchmark(bare.c_str(), BareEvpDigestVerify, bare)->UseManualTime();
    if (!gh::bench::Initialize(argc, argv, 5)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto reference = gh::bench::FastestCalls::Of(bare);
    bool withinLimit = true;
    std::printf("\nfastest call, measured / bare EVP_DigestVerify (limit %.2f for the road's form):\n",
                kLimit);
    // The flag says whether the limit applies to that form. The copying form is printed with its
    // ratio but cannot change the exit status.
    for (const auto& [label, name, limited] : {std::tuple{"in place (the road's form)", inPlace, true},
                                               std::tuple{"copying the chunk once", copying, false}}) {
        const auto measured = gh::bench::FastestCalls::Of(name);
        if (!measured || !reference) {
            continue;  // filtered out
        }
        const double ratio = *measured / *reference;
        // Once false it stays false. A copying ratio of 1.25 leaves it true, while an in-place
        // ratio of 1.12 exceeds 1.1 and clears it.
        withinLimit = withinLimit && (!limited || ratio <= kLimit);
        // The timings are in seconds, so 0.0123 is printed as 12.30 ms.
        std::printf("  %-28s %.3f (%.2f ms vs %.2f ms) %s\n", label, ratio, *measured * 1e3, *reference * 1e3,
                    !limited          ? ""
                    : ratio <= kLimit ? "ok"
                                      : "OVER LIMIT");
    }
    // Forms without a timing were skipped above, so a run that filters out the in-place or the
    // bare benchmark returns 0.
    return withinLimit ? 0 : 1;
}
