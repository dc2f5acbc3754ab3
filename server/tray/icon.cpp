#include <array>

#include "tray/tray.hpp"

namespace tarnwick::tray {

namespace {

constexpr int side = 32;

struct Rgba {
  std::uint8_t r, g, b, a;
};

// A night-sky disc with a tilted orbit and a satellite on it, above a small
// dish: drawn at compile time so no image file has to travel with the
// program.
constexpr Rgba pixel(int x, int y) {
  const double px = x + 0.5 - side / 2.0;
  const double py = y + 0.5 - side / 2.0;
  const double r2 = px * px + py * py;
  if (r2 > 15.5 * 15.5) {
    return {0, 0, 0, 0};
  }
  if (r2 > 14.0 * 14.0) {
    return {0xd8, 0xe4, 0xf0, 0xff};  // rim
  }
  // Satellite: a gold body with two panels, on the orbit at the upper right.
  const double sx = px - 7.5;
  const double sy = py + 5.5;
  if (sx >= -1.5 && sx <= 1.5 && sy >= -1.5 && sy <= 1.5) {
    return {0xff, 0xc8, 0x30, 0xff};
  }
  if (sy >= -0.5 && sy <= 0.5 && ((sx >= -4.5 && sx < -1.5) || (sx > 1.5 && sx <= 4.5))) {
    return {0x60, 0xb0, 0xff, 0xff};
  }
  // Orbit: an ellipse sheared so that it leans up to the right.
  const double ox = px / 11.5;
  const double oy = (py + 0.45 * px + 2.0) / 4.5;
  const double e = ox * ox + oy * oy;
  if (e > 0.82 && e < 1.18) {
    return {0xf0, 0xf4, 0xff, 0xff};
  }
  // Dish: a bowl opening up to the right, on a short mast.
  const double dx = px + 4.0;
  const double dy = py - 7.0;
  if (dy >= -1.0 && dy <= 3.5 && dx * dx + (dy + 3.0) * (dy + 3.0) < 16.0 && dx - dy < 1.0) {
    return {0xe0, 0xe0, 0xe0, 0xff};
  }
  if (dx >= -0.5 && dx <= 0.5 && dy > 3.0 && dy <= 7.5) {
    return {0xb0, 0xb0, 0xb0, 0xff};
  }
  return {0x12, 0x24, 0x4a, 0xff};  // sky
}

constexpr std::array<std::uint8_t, side * side * 4> draw() {
  std::array<std::uint8_t, side * side * 4> out{};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const Rgba p = pixel(x, y);
      const auto at = static_cast<std::size_t>((y * side + x) * 4);
      out[at] = p.r;
      out[at + 1] = p.g;
      out[at + 2] = p.b;
      out[at + 3] = p.a;
    }
  }
  return out;
}

constexpr auto icon_rgba = draw();
static_assert(icon_rgba.size() == 4096);

}  // namespace

Image bundled_icon() {
  return Image{side, side, icon_rgba};
}

}  // namespace tarnwick::tray
