// Decrypt and MD5 against bare EVP calls on the same bytes in the same run. Every call is timed on
// its own (manual time); the ratio compares each pair's fastest single call, which other load on
// the machine can only slow down, and the repetitions of all benchmarks run interleaved at random.
// The ratios are printed at the end; the exit status is 1 if one exceeds its limit. The bare decrypt
// allocates its output as Decrypt must, so the ratio measures what Decrypt adds: the key
// derivation, the cipher object and the result array.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include "bench/services/Pairs.hpp"
#include "bench/support/Comparison.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "services/EncryptionMagic.hpp"
#include "services/KeyDerivation.hpp"

namespace {

using gh::lang::Bytes;
using gh::services::EncryptionMagic;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr double kLimit = 1.1;
const char kPassword[] = "benchmark password";

struct Input {
    Bytes plain;
    Bytes enciphered;
    std::vector<std::uint8_t> keyIv;  // 32 bytes of key, 16 of IV, as Decrypt derives them
};

const Input& InputOf(std::size_t length) {
    static std::map<std::size_t, Input> inputs;
    auto [it, added] = inputs.try_emplace(length);
    if (added) {
        std::mt19937_64 random(42);
        it->second.plain = Bytes(length);
        for (auto& b : it->second.plain.Span()) {
            b = static_cast<std::uint8_t>(random());
        }
        it->second.enciphered = EncryptionMagic::Encrypt(it->second.plain, kPassword);
        it->second.keyIv.resize(48);
        gh::services::DerivePbkdf2HmacSha1(
            std::span(reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1),
            EncryptionMagic::Salt.Span(), EncryptionMagic::Iterations, it->second.keyIv);
    }
    return it->second;
}

// Runs `call` once per iteration, timing each call on its own.
template <typename Call>
void TimeEachCall(benchmark::State& state, const std::string& name, std::size_t length, Call call) {
    gh::bench::FastestCalls::TimeEach(state, name, call);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void Decrypt(benchmark::State& state, std::size_t length, const std::string& name) {
    const Input& input = InputOf(length);
    TimeEachCall(state, name, length, [&] {
        Bytes plain = EncryptionMagic::Decrypt(input.enciphered, kPassword);
        benchmark::DoNotOptimize(plain.Data());
    });
}

void BareEvpDecrypt(benchmark::State& state, std::size_t length, const std::string& name) {
    const Input& input = InputOf(length);
    const auto cipher = input.enciphered.Span();
    TimeEachCall(state, name, length, [&] {
        std::vector<std::uint8_t> plain(cipher.size() + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, last = 0;
        if (EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, input.keyIv.data(),
                               input.keyIv.data() + 32) != 1 ||
            EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
            EVP_DecryptFinal_ex(ctx, plain.data() + n, &last) != 1) {
            state.SkipWithError("bare EVP decrypt failed");
        }
        EVP_CIPHER_CTX_free(ctx);
        plain.resize(static_cast<std::size_t>(n + last));
        benchmark::DoNotOptimize(plain.data());
    });
}

void Md5(benchmark::State& state, std::size_t length, const std::string& name) {
    const Input& input = InputOf(length);
    TimeEachCall(state, name, length, [&] {
        gh::lang::Text digest = EncryptionMagic::MD5(input.plain);
        benchmark::DoNotOptimize(digest.View().data());
    });
}

void BareEvpMd5(benchmark::State& state, std::size_t length, const std::string& name) {
    const Input& input = InputOf(length);
    TimeEachCall(state, name, length, [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(input.plain.Data(), length, digest, &size, EVP_md5(), nullptr) != 1) {
            state.SkipWithError("bare EVP MD5 failed");
        }
        benchmark::DoNotOptimize(digest);
    });
}

}  // namespace

int main(int argc, char** argv) {
    gh::bench::services::Pairs pairs;
    pairs.Add("Decrypt 1 MiB / bare EVP AES-256-CBC", "Decrypt/1MiB", "BareEvpAes256CbcDecrypt/1MiB", Decrypt,
              BareEvpDecrypt, kMiB, kLimit);
    pairs.Add("Decrypt 16 MiB / bare EVP AES-256-CBC", "Decrypt/16MiB", "BareEvpAes256CbcDecrypt/16MiB",
              Decrypt, BareEvpDecrypt, 16 * kMiB, kLimit);
    pairs.Add("MD5 16 MiB / bare EVP MD5", "MD5/16MiB", "BareEvpMd5/16MiB", Md5, BareEvpMd5, 16 * kMiB,
              kLimit);

    if (!gh::bench::Initialize(argc, argv, 5)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return pairs.Report();
}
