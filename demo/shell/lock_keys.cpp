// SPDX-License-Identifier: MIT
#include "demo/shell/lock_keys.h"

#include <QGuiApplication>

#ifdef KELVO_DEMO_X11
// After the Qt headers: Xlib's macros (Bool, None, Status) clash with them.
#include <X11/XKBlib.h>
#endif

namespace kelvo::demo {

std::optional<LockKeys> read_lock_keys() {
#ifdef KELVO_DEMO_X11
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return std::nullopt;
  // The keyboard's indicators by name: their numbers differ between keymaps.
  auto lit = [display](const char* name) {
    int on = 0;
    const Atom atom = XInternAtom(display, name, True);
    return atom != 0 && XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
  };
  return LockKeys{lit("Caps Lock"), lit("Num Lock"), lit("Scroll Lock")};
#else
  return std::nullopt;
#endif
}

}  // namespace kelvo::demo
