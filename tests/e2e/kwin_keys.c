// kwin_keys: presses keys into KWin through its fake-input protocol (org_kde_kwin_fake_input), as
// a keyboard would, for the window tests on a KWin session.
//   kwin_keys down CODE... | up CODE... | hold MS | tap CODE...
// Each argument after a verb is a Linux input key code (29 left Ctrl, 42 left Shift, 57 Space).
// "hold MS" keeps whatever is down for MS milliseconds, as a hand does. Exits 0 once KWin has taken
// every event (a round trip after the last one).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake;

static void global(void* data, struct wl_registry* registry, uint32_t name, char const* interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static struct wl_registry_listener const listener = { global, global_remove };

int main(int argc, char** argv)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kwin_keys: no Wayland display\n");
        return 2;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "kwin_keys: the compositor offers no org_kde_kwin_fake_input version 4\n");
        return 3;
    }
    org_kde_kwin_fake_input_authenticate(fake, "quillotrane tests", "press keys for the tests");
    char const* verb = "tap";
    for (int i = 1; i < argc; ++i) {
        char const* word = argv[i];
        if (!strcmp(word, "down") || !strcmp(word, "up") || !strcmp(word, "tap") || !strcmp(word, "hold")) {
            verb = word;
            continue;
        }
        long value = strtol(word, NULL, 10);
        if (!strcmp(verb, "hold")) {
            wl_display_roundtrip(display);
            struct timespec pause = { value / 1000, (value % 1000) * 1000000L };
            nanosleep(&pause, NULL);
            continue;
        }
        if (strcmp(verb, "up"))
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)value, WL_KEYBOARD_KEY_STATE_PRESSED);
        if (strcmp(verb, "down"))
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)value, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(display);
    }
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
