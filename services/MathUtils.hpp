// Fixed-width arithmetic for scripts: integer sums, differences and products that wrap around, and
// plain IEEE 754 floating-point sums and quotients. Nothing checks for overflow and nothing raises.
//
// The signed sum goes through unsigned arithmetic, which wraps by definition (signed overflow would be
// undefined), and converts back, which C++20 defines as modulo 2^32.
//
// Script overloads of Plus: the registry picks the first registered overload whose parameters accept
// the arguments, and a script number fits int only when it is an integer in range. Register int,
// uint, double, float in that order: integers wrap as int (uint beyond int's range), any other number
// adds in double precision, as script numbers are doubles; the float overload stays for host callers.
#pragma once

#include <cstdint>

namespace gh::services {

class MathUtils {
  public:
    MathUtils() = default;

    static constexpr std::int32_t Plus(std::int32_t a, std::int32_t b) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    }
    static constexpr std::uint32_t Plus(std::uint32_t a, std::uint32_t b) noexcept { return a + b; }
    static constexpr float Plus(float a, float b) noexcept { return a + b; }
    static constexpr double Plus(double a, double b) noexcept { return a + b; }
    static constexpr std::uint64_t Subtract(std::uint64_t a, std::uint64_t b) noexcept { return a - b; }
    static constexpr std::uint64_t Multiply(std::uint64_t a, std::uint64_t b) noexcept { return a * b; }
    // Division by zero gives an infinity or NaN.
    static float Divide(float a, float b) noexcept { return a / b; }
};

}  // namespace gh::services
