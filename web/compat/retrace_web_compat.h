// Read before every file of the browser build: what emscripten's C++ library (libc++ 13)
// lacks of C++20 and the engine uses.
#pragma once

#ifdef __cplusplus
#include <bit>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
