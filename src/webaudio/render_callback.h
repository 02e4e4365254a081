#pragma once
// The contract between a sink (device, paced null, WAV file) and a real-time AudioContext.
//
// The sink's audio thread calls the callback once per device period with planar float32
// buffers: `out` has outChannels channels of `frames` samples to fill; `in` has inChannels
// channels of captured input (inChannels may be 0 and `in` null). `frames` is whatever the
// device asks for; the context buffers internally to its 128-frame render quantum. The
// callback is the render thread of realtime.h; it writes silence while the context is
// suspended or closed.
#include <functional>

namespace tovu::webaudio {

using RenderCallback = std::function<void(float* const* out, int outChannels,
                                          const float* const* in, int inChannels, int frames)>;

}  // namespace tovu::webaudio
