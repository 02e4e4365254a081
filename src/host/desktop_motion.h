#pragma once
// Whether the desktop asks applications to keep still: GNOME's
// org.gnome.desktop.interface enable-animations, KDE's AnimationDurationFactor in the [KDE]
// group of kdeglobals (0 turns animations off). Read once at start; a desktop that says
// nothing, or that cannot be asked, means "not reduced".
//
// Thread contract: any thread; the reading runs a short-lived child process and blocks for at
// most its timeout.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovu::host {

// What the desktop answered, as text, before any interpretation.
struct DesktopMotionAnswers {
    // The output of `gsettings get org.gnome.desktop.interface enable-animations`; nullopt when
    // the program is missing, failed or did not answer in time.
    std::optional<std::string> gnomeEnableAnimations;
    // The text of each kdeglobals found, the user's own first (it overrides the system's).
    std::vector<std::string> kdeglobals;
};

// True when a desktop setting asks for reduced motion: GNOME's answer is "false", or the
// first kdeglobals that sets AnimationDurationFactor in [KDE] sets it to 0.
bool desktopPrefersReducedMotion(const DesktopMotionAnswers& answers);

// AnimationDurationFactor of the [KDE] group of one kdeglobals text, when set to a number.
std::optional<double> kdeAnimationDurationFactor(const std::string& kdeglobals);

// A child process can hang on a broken session bus; start-up never waits longer than this.
inline constexpr std::chrono::milliseconds DESKTOP_QUERY_TIMEOUT{400};

// Asks the desktop: runs gsettings (when installed; never through a shell) with a timeout and
// reads kdeglobals from $XDG_CONFIG_HOME (else ~/.config) and then $XDG_CONFIG_DIRS (else
// /etc/xdg).
DesktopMotionAnswers readDesktopMotionAnswers(
    std::chrono::milliseconds timeout = DESKTOP_QUERY_TIMEOUT);

}  // namespace tovu::host
