// The exact step of reading a decimal number: a mantissa and a power of ten
// that a double both holds exactly give the correctly rounded value in one
// multiplication or division.
#pragma once

#include <cstdint>

namespace velmora::kernels {

// Powers of ten a double holds exactly.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa * 10^power, correctly rounded, when both are exact in a double (a
// mantissa below 2^53, a power from -22 to 22); false, `value` untouched,
// otherwise.
inline bool exact_decimal(std::uint64_t mantissa, long power, double& value) {
    if (mantissa >= (std::uint64_t{1} << 53) || power < -22 || power > 22) return false;
    const double exact = static_cast<double>(mantissa);
    value = power < 0 ? exact / exact_powers_of_ten[-power] : exact * exact_powers_of_ten[power];
    return true;
}

}  // namespace velmora::kernels
