/*
 * Keeps the user's application-menu entry and icons pointing at the running copy. keepDesktopEntry
 * builds the entry text from core's DesktopEntry and compares it with the file on disk. Only when
 * they differ does it redraw the icon with cairo at each size of update::kIconSizes and write each
 * one through a temporary file. It then writes the entry. The icons go first, and because the
 * entry is written last, a byte-for-byte match is what lets every later start skip all of this
 * work.
 */
#include "update_desktop_entry.h"

#include <cairo.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cmath>
#include <cstdio>

#include "app_config.h"
#include "core/update_desktop_entry.h"
#include "core/update_install.h"

namespace tolven::linux_host {
namespace {

// A missing or unreadable file gives an empty string, which then differs from any non-empty entry
// text. The length is passed on, so the text is kept as read even if it contains NULs.
std::string readAll(const std::string& path) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
  std::string out(text, length);
  g_free(text);
  return out;
}

// Written beside the target and renamed over it: a desktop never reads half an entry.
bool writeAtomically(const std::string& path, const std::string& text) {
  // g_file_set_contents writes a temporary file and renames it. On failure the reason is printed
  // and false returned; keepDesktopEntry does not look at the result.
  GError* error = nullptr;
  const bool ok = g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error);
  if (!ok) {
    std::fprintf(stderr, "tolven: could not write %s: %s\n", path.c_str(), error->message);
    g_clear_error(&error);
  }
  return ok;
}

// Four quarter arcs, clockwise from the top-right corner; cairo joins each arc to the last point
// with a straight line, which draws the edges. With side 100 and radius 20 at (0,0), the first arc
// is centred at (80,20) and runs from (80,0) to (100,20).
void roundedSquare(cairo_t* cr, double x, double y, double side, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + side - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + side - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

// Every length is a fraction of `size`. At 64 px the inset is 3.84, the tile side 56.32 and the
// corner radius 12.8.
bool drawIconPng(int size, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // The night-blue tile of the main window's rail, lit a little from the centre.
  const double inset = s * 0.06;
  roundedSquare(cr, inset, inset, s - 2 * inset, s * 0.2);
  cairo_pattern_t* glow = cairo_pattern_create_radial(s / 2, s / 2, 0, s / 2, s / 2, s * 0.6);
  cairo_pattern_add_color_stop_rgb(glow, 0, 0x14 / 255.0, 0x1c / 255.0, 0x3c / 255.0);
  cairo_pattern_add_color_stop_rgb(glow, 1, 0x06 / 255.0, 0x09 / 255.0, 0x1a / 255.0);
  cairo_set_source(cr, glow);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);

  // The mark of the page's logo (a 32-unit drawing): a faint ring, a four-pointed star,
  // a dark centre, in the interface's gold.
  const double unit = (s - 2 * inset) * 0.82 / 32.0;
  // The logo's 32 units fill 82% of the tile and are centred. At 64 px the unit is 56.32 × 0.82 /
  // 32 ≈ 1.443, and the origin moves by 32 − 16 × 1.443 ≈ 8.91.
  cairo_translate(cr, s / 2 - 16 * unit, s / 2 - 16 * unit);
  cairo_scale(cr, unit, unit);
  const double gold[3] = {0xe9 / 255.0, 0xc8 / 255.0, 0x7a / 255.0};
  cairo_arc(cr, 16, 16, 13, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, gold[0], gold[1], gold[2], 0.35);
  cairo_set_line_width(cr, size <= 24 ? 2.2 : 1.5);  // stays visible at menu sizes
  cairo_stroke(cr);
  static constexpr double kStar[][2] = {{16, 3.5},  {18.4, 13.6}, {28.5, 16},  {18.4, 18.4},
                                        {16, 28.5}, {13.6, 18.4}, {3.5, 16},   {13.6, 13.6}};
  cairo_move_to(cr, kStar[0][0], kStar[0][1]);
  for (const auto& p : kStar) cairo_line_to(cr, p[0], p[1]);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, gold[0], gold[1], gold[2]);
  cairo_fill(cr);
  cairo_arc(cr, 16, 16, 2.4, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0x06 / 255.0, 0x09 / 255.0, 0x1a / 255.0);
  cairo_fill(cr);

  // The surface keeps the pixels after the context is gone. The write fails, and false is
  // returned, for example when the folder cannot be written.
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

void keepDesktopEntry(const std::string& programFolder) {
  const std::string data = g_get_user_data_dir();
  const std::string applications = data + "/applications";
  // Named like the launch-at-login entry: the identifier already ends in ".desktop".
  const std::string entryPath = applications + "/" + config::kIdentifier;
  update::DesktopEntry entry{config::kIdentifier, config::kProductName, "Where roleplay is happening in SWTOR",
                             programFolder + "/" + update::kProgramName, config::kVersion};
  const std::string text = update::desktopEntryText(entry);
  // A matching entry means this copy and version are already installed, so the icons are not
  // redrawn either.
  if (readAll(entryPath) == text) return;  // already points here, for this version

  // Each icon is drawn under ".part" and renamed only once the PNG is complete, so the final name
  // never holds half a file. A failed draw removes the partial file and leaves the old icon in
  // place.
  for (const int size : update::kIconSizes) {
    const std::string folder = data + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    g_mkdir_with_parents(folder.c_str(), 0755);
    const std::string icon = folder + "/" + config::kIdentifier + ".png";
    const std::string temp = icon + ".part";
    if (drawIconPng(size, temp)) g_rename(temp.c_str(), icon.c_str());
    else g_remove(temp.c_str());
  }
  g_mkdir_with_parents(applications.c_str(), 0755);
  writeAtomically(entryPath, text);
}

}  // namespace tolven::linux_host
