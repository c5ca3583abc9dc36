// The program's identity: its name and the window it opens (the identifiers that name its folders
// are in app/startup.h, the version in util/version.h).
#pragma once

#include <string_view>

namespace odk::app {

inline constexpr std::string_view kProductName = "Ondrake Rurarozida";

// The one window, in logical pixels.
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 760;
inline constexpr int kWindowMinHeight = 520;

}  // namespace odk::app
