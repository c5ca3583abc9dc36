// The program's identity: names, identifiers, version and the window it opens.
#pragma once

#include <string_view>

namespace odk::app {

inline constexpr std::string_view kProductName = "Ondrake Rurarozida";
// Names the program's folder under the XDG configuration base and under the XDG data base.
inline constexpr std::string_view kIdentifier = "com.tarvo.ondrake-rurarozida";
// The identifier of earlier releases; only the legacy-folder copy at start-up uses it.
inline constexpr std::string_view kFormerIdentifier = "com.tarvo.odk-rurarozida";
inline constexpr std::string_view kVersion = ODK_VERSION;

// The one window, in logical pixels.
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 760;
inline constexpr int kWindowMinHeight = 520;

}  // namespace odk::app
