#pragma once

// The environment that skips the GL probes of GDK and WebKit (see skip_gl_probes in
// webview.hpp). Header-only, so that the benchmarks' bare WebKitGTK window starts the same way.

#include <array>

namespace lumenwick::shell {

struct GlProbeVariable {
  const char* name;
  const char* value;
};

// GDK then picks its visuals without asking GLX. The DMA-BUF renderer only serves accelerated
// compositing, which is never on. No render node is given: WebKit looks one up through its
// display of the toolkit, and only making that display starts its watch of GTK's settings
// (animations, fonts, theme) that it hands to every web process. Given a node, nothing makes
// it, and pages never learn that the desktop wants reduced motion.
inline constexpr std::array<GlProbeVariable, 2> kGlProbeVariables{{
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
}};

}  // namespace lumenwick::shell
