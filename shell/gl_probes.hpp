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
// compositing, which is never on. Given a render node, WebKit does not open an EGL display to
// find one for the web process; one that cannot exist, since without the DMA-BUF renderer
// nothing opens it.
inline constexpr std::array<GlProbeVariable, 3> kGlProbeVariables{{
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null/none"},
}};

}  // namespace lumenwick::shell
