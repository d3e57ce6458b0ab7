#pragma once

// Process-wide singletons shared by the host and every plug-in library.
//
// The instance is a function-local static of an inline template. With default
// visibility g++ gives it (and its guard) unique-symbol binding, so the dynamic
// linker merges the copies of every library into one, even for libraries opened
// with RTLD_LOCAL. Keep this header and the singleton types at default visibility.

#define TAV_EXPORT __attribute__((visibility("default")))

// clang-format takes the attribute for the namespace's name: leave this block as written.
// clang-format off
namespace factory TAV_EXPORT {

template <typename T> TAV_EXPORT inline T *getInstance()
{
    static T inst;
    return &inst;
}

} // namespace factory
// clang-format on
