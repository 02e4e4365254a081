#include "engine/hand/detector/image_crop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace tovu::engine::hand {
namespace {

// One channel triple of the frame at integer pixel (x, y); null outside for a black border.
inline const std::uint8_t* pixel(const VideoFrame& f, int x, int y, CropBorder border) {
    if (x < 0 || y < 0 || x >= f.width || y >= f.height) {
        if (border == CropBorder::Black) return nullptr;
        x = std::clamp(x, 0, f.width - 1);
        y = std::clamp(y, 0, f.height - 1);
    }
    return f.rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) +
                           static_cast<std::size_t>(x)) *
                              3;
}

// floor() without a library call on processors that lack a rounding instruction.
inline int floorToInt(double v) {
    const int truncated = static_cast<int>(v);
    return v < truncated ? truncated - 1 : truncated;
}

constexpr float SCALE = 1.0f / 255.0f;

// One output pixel from its four neighbours in the frame and their weights.
[[gnu::always_inline]] inline void blend(const VideoFrame& frame, int x0, int y0, float fx,
                                         float fy, CropBorder border, float* o) {
    const float weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < frame.width && y0 + 1 < frame.height) {
        // Inside the frame (nearly always): the four neighbours directly.
        const std::uint8_t* a =
            frame.rgb.data() + (static_cast<std::size_t>(y0) * frame.width + x0) * 3;
        const std::uint8_t* b = a + static_cast<std::size_t>(frame.width) * 3;
        for (int k = 0; k < 3; ++k) {
            o[k] = (weight[0] * a[k] + weight[1] * a[k + 3] + weight[2] * b[k] +
                    weight[3] * b[k + 3]) *
                   SCALE;
        }
        return;
    }
    const std::uint8_t* p[4] = {pixel(frame, x0, y0, border), pixel(frame, x0 + 1, y0, border),
                                pixel(frame, x0, y0 + 1, border),
                                pixel(frame, x0 + 1, y0 + 1, border)};
    for (int k = 0; k < 3; ++k) {
        float sum = 0.0f;
        for (int n = 0; n < 4; ++n) {
            if (p[n]) sum += weight[n] * static_cast<float>(p[n][k]);
        }
        o[k] = sum * SCALE;
    }
}

// Where output pixel (0, 0) samples the frame and the step to the next column and row.
struct UprightGrid {
    double originX, stepX, originY, stepY;
};
constexpr int MAX_UPRIGHT_SIZE = 256;

// An unturned region (the palm model's letterbox): every column samples the same frame
// columns and every row the same frame row, so those are worked out once; rows wholly outside
// a black-bordered frame are black. The values are those of the turned path to the bit.
void cropUpright(const VideoFrame& frame, const UprightGrid& grid, int size, CropBorder border,
                 float* o) {
    std::array<int, MAX_UPRIGHT_SIZE> columns{};
    std::array<float, MAX_UPRIGHT_SIZE> columnWeights{};
    for (int i = 0; i < size; ++i) {
        const double x = grid.originX + i * grid.stepX;
        columns[static_cast<std::size_t>(i)] = floorToInt(x);
        columnWeights[static_cast<std::size_t>(i)] = static_cast<float>(x - floorToInt(x));
    }
    const auto rowFloats = static_cast<std::size_t>(size) * 3;
    for (int j = 0; j < size; ++j, o += rowFloats) {
        const double y = grid.originY + j * grid.stepY;
        const int y0 = floorToInt(y);
        if (border == CropBorder::Black && (y0 + 1 < 0 || y0 >= frame.height)) {
            std::fill(o, o + rowFloats, 0.0f);
            continue;
        }
        const auto fy = static_cast<float>(y - y0);
        for (int i = 0; i < size; ++i) {
            const auto at = static_cast<std::size_t>(i);
            blend(frame, columns[at], y0, columnWeights[at], fy, border, o + at * 3);
        }
    }
}

}  // namespace

RotatedRect letterboxRegion(int imageWidth, int imageHeight) {
    const double side = std::max(imageWidth, imageHeight);
    return {0.5, 0.5, side / imageWidth, side / imageHeight, 0.0};
}

HandPoint fromRegion(const RotatedRect& region, int imageWidth, int imageHeight, double u,
                     double v) {
    const double dx = (u - 0.5) * region.width * imageWidth;
    const double dy = (v - 0.5) * region.height * imageHeight;
    const double c = std::cos(region.rotation);
    const double s = std::sin(region.rotation);
    return {region.centerX + (dx * c - dy * s) / imageWidth,
            region.centerY + (dx * s + dy * c) / imageHeight, 0.0};
}

void cropToTensor(const VideoFrame& frame, const RotatedRect& region, int size, CropBorder border,
                  std::span<float> out) {
    const auto count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 3;
    if (out.size() < count) throw std::invalid_argument("cropToTensor: output too small");
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() < static_cast<std::size_t>(frame.width) * frame.height * 3) {
        throw std::runtime_error("the frame has no image");
    }
    const double w = frame.width;
    const double h = frame.height;
    const double c = std::cos(region.rotation);
    const double s = std::sin(region.rotation);
    // One output pixel's step across and down, in frame pixels.
    const double stepU = region.width * w / size;
    const double stepV = region.height * h / size;
    const double ux = stepU * c, uy = stepU * s;
    const double vx = -stepV * s, vy = stepV * c;
    // The centre of output pixel (0, 0), in frame pixel coordinates (pixel centres at +0.5).
    const double half = size / 2.0 - 0.5;
    const double originX = region.centerX * w - half * ux - half * vx - 0.5;
    const double originY = region.centerY * h - half * uy - half * vy - 0.5;
    if (region.rotation == 0 && size <= MAX_UPRIGHT_SIZE) {
        cropUpright(frame, {originX, ux, originY, vy}, size, border, out.data());
        return;
    }
    float* o = out.data();
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i, o += 3) {
            const double x = originX + i * ux + j * vx;
            const double y = originY + i * uy + j * vy;
            const int x0 = floorToInt(x);
            const int y0 = floorToInt(y);
            blend(frame, x0, y0, static_cast<float>(x - x0), static_cast<float>(y - y0), border, o);
        }
    }
}

}  // namespace tovu::engine::hand
