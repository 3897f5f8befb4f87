#pragma once
// What the files of the GTK layer share: the main thread, on which alone
// GTK and WebKit objects are touched, and the program's own folders and pages.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace corvalen {

bool on_main_thread();

// Runs a job on the main thread (at once when already there).
void invoke_on_main(std::function<void()> job);

// This program's folder below a per-user base folder.
std::filesystem::path user_dir(const gchar* base);

// The view shows one of the program's own pages (not a page it was led to).
bool is_own_page(WebKitWebView* view);

std::span<const std::uint8_t> window_icon_png();
bool display_is_x11();

}  // namespace corvalen
