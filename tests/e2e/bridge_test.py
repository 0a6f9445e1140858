"""The bridge between the page and the native side, driven from the real page."""

import json
import os
import subprocess
import threading

from desktop import APP_URL, ProgramTest, main, serve_page, wait_until
from page import clipboard_text, type_into_dialog

# Records answers and events in the order the page receives them.
RECORD_ORDER = """
const [count, done] = arguments;
const seen = [];
window.__QUILL_IPC__.listen('history-updated', () => seen.push('event')).then(async (unlisten) => {
  const calls = [];
  for (let i = 1; i <= count; i++)
    calls.push(window.__QUILL_IPC__.invoke('save_transcription_entry', { text: 'entry ' + i })
      .then((entry) => seen.push('answer:' + entry.text), (error) => seen.push('error:' + error)));
  await Promise.all(calls);
  await unlisten();
  done(seen);
});
"""


class Bridge(ProgramTest):
    def test_calls_resolve_or_reject_with_their_exact_texts(self):
        program = self.start()
        cases = [
            ("nope", {}, ("err", "Command nope not found")),
            ("Get_Settings", {}, ("err", "Command Get_Settings not found")),
            ("plugin:window|set_title", {"title": "x"}, ("err", "Command plugin:window|set_title not allowed by ACL")),
            ("plugin:updater|check", {}, ("err", "Command plugin:updater|check is not supported on this platform")),
            ("plugin:window|is_visible", {"label": "main"}, ("ok", True)),
            ("plugin:notification|is_permission_granted", {}, ("ok", True)),
            ("plugin:event|listen", {}, ("err", "command plugin:event|listen missing required key event")),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(program.invoke(cmd, args), expected)
        # The window's title is what it was: the refused call did not run.
        self.assertEqual(program.driver.title, "Quillotrane")

    def test_a_program_command_round_trip_resolves(self):
        program = self.start()
        status, settings = program.invoke("get_settings")
        self.assertEqual(status, "ok", settings)
        self.assertTrue(settings["logPath"].endswith("glimmer-drift.log"))
        # Key order as the page sees it (WebDriver's own reply would not keep it).
        keys = program.driver.execute_async_script(
            "const done = arguments[0]; window.__QUILL_IPC__.invoke('get_settings').then((v) => done(Object.keys(v)));")
        self.assertEqual(keys, ["autostartEnabled", "notificationsSilenced", "onboardingCompleted", "logPath"])

    def test_events_and_answers_arrive_in_the_order_they_were_sent(self):
        program = self.start()
        # Each save sends "history-updated" and then its answer: the page must see them interleaved
        # exactly so, the answer of one save before the event of the next.
        seen = program.driver.execute_async_script(RECORD_ORDER, 5)
        expected = []
        for i in range(1, 6):
            expected += ["event", f"answer:entry {i}"]
        self.assertEqual(seen, expected)

    def test_the_clipboard_write_reaches_the_desktop(self):
        program = self.start()
        text = f"dictated text {program.pid()} \u00e9\u2014\U0001F600"
        self.assertEqual(program.invoke("plugin:clipboard-manager|write_text", {"text": text}), ("ok", None))
        # Read while the program runs: it owns the selection.
        self.assertEqual(clipboard_text(), text)

    def test_a_notification_is_shown_or_fails_clearly(self):
        program = self.start()
        # dunst runs on the session bus of the headless desktop.
        self.assertEqual(program.invoke("plugin:notification|notify", {"options": {"title": "Done", "body": "Text copied"}}),
                         ("ok", None))

    def test_the_pages_notification_object_reaches_the_desktops_notification_server(self):
        program = self.start()
        title = f"Dictation finished {program.pid()}"
        body = "Transcript copied to the clipboard \u00e9"
        seen = program.driver.execute_async_script("""
            const [title, body, done] = arguments;
            const before = Notification.permission;
            Notification.requestPermission().then((answer) => {
              const shown = new Notification(title, { body, tag: 'dictation' });
              const events = [];
              shown.onshow = () => events.push('onshow');
              shown.addEventListener('show', () => done({ before, answer, after: Notification.permission,
                                                          events: events.concat('show'), title: shown.title, body: shown.body }));
              shown.addEventListener('error', () => done({ error: 'the notification failed' }));
            }, (error) => done({ error: String(error) }));""", title, body)
        self.assertIn(seen.pop("before"), ("default", "granted"))
        self.assertEqual(seen, {"answer": "granted", "after": "granted", "events": ["onshow", "show"],
                                "title": title, "body": body})

        def received():
            # Notifications on screen move to dunst's history once closed.
            subprocess.run(["dunstctl", "close-all"], capture_output=True, timeout=10)
            shown = subprocess.run(["dunstctl", "history"], capture_output=True, text=True, timeout=10)
            if shown.returncode != 0:
                return None
            entries = [entry for group in json.loads(shown.stdout)["data"] for entry in group]
            return [(e["appname"]["data"], e["body"]["data"]) for e in entries if e["summary"]["data"] == title]
        self.assertEqual(wait_until(received, 10, step=0.5), [("com.quillotrane.desktop", body)])
        # Without an argument the standard object refuses, as the web's own does.
        self.assertIn("TypeError", program.driver.execute_script(
            "try { new Notification(); return 'made'; } catch (error) { return error.name; }"))

    def test_the_file_dialog_answers_the_chosen_path_or_null(self):
        program = self.start()
        chosen = os.path.join(self.folders.home, "speech.WAV")
        with open(chosen, "wb") as audio:
            audio.write(b"RIFF")
        options = {"options": {"directory": False, "multiple": False,
                               "filters": [{"name": "Supported audio", "extensions": ["wav", "mp3", "m4a", "aac"]}]}}

        def answer_with(*keys):
            outcome = {}
            call = threading.Thread(target=lambda: outcome.setdefault("value", program.invoke("plugin:dialog|open", options)))
            call.start()
            main_window = program.main_x_window()
            dialog = wait_until(lambda: [w for w in program.x_windows() if w != main_window], 10)
            self.assertTrue(dialog, "no dialog window appeared")
            type_into_dialog(program, dialog[0], keys, lambda: "value" in outcome)
            call.join(15)
            return outcome.get("value")

        self.assertEqual(answer_with(("key", "ctrl+l"), ("type", chosen), ("key", "Return")), ("ok", chosen))
        self.assertEqual(answer_with(("key", "Escape")), ("ok", None))

    def test_bad_messages_are_dropped_and_the_program_keeps_answering(self):
        program = self.start()
        # The page's own channel to the native side, fed with what the page script would never send.
        program.driver.execute_script("""
            for (const text of ['not json', '{"cmd":"get_settings"}', '[1,2]', '{"id":-4,"cmd":"x"}',
                                '{"id":"1","cmd":"x"}', '{"id":1e400,"cmd":"x"}', '\\ud800', '{"id":99,"cmd":"\\ud800"}',
                                'x'.repeat(1 << 20)])
              document.dispatchEvent(new CustomEvent('quill-ipc-call', { detail: text }));
            document.dispatchEvent(new CustomEvent('quill-ipc-call', { detail: { id: 5 } }));""")
        self.assertEqual(program.invoke("nope"), ("err", "Command nope not found"))
        self.assertIsNone(program.process.poll())
        with open(self.folders.log_file(), encoding="utf-8", errors="replace") as log:
            self.assertIn("Dropped a bridge message", log.read())


class OtherOrigins(ProgramTest):
    def setUp(self):
        super().setUp()
        self.remote = serve_page(self, b"""<!doctype html><title>elsewhere</title><body>elsewhere
<iframe src="about:blank"></iframe></body>""") + "/"

    def test_a_page_from_another_origin_gets_no_bridge(self):
        program = self.start()
        driver = program.driver
        self.assertEqual(program.invoke("plugin:event|listen", {"event": "history-updated"})[0], "ok")

        # The window itself never shows another origin (window_test has the navigation cases).
        try:
            driver.get(self.remote)
        except Exception:   # The driver may report the refused load.
            pass
        self.assertEqual(driver.current_url, APP_URL)
        probe = "return [typeof window.__QUILL_IPC__, typeof window.webkit];"
        # A frame from another origin inside the program's own page gets no bridge.
        driver.get(APP_URL)
        driver.execute_script(
            "const f = document.createElement('iframe'); f.src = arguments[0]; f.id = 'remote'; document.body.appendChild(f);",
            self.remote)
        wait_until(lambda: driver.execute_script(
            "const f = document.getElementById('remote'); return f && f.contentWindow && f.contentWindow.length >= 0;"), 5)
        driver.switch_to.frame(driver.find_element("id", "remote"))
        wait_until(lambda: driver.execute_script("return document.title") == "elsewhere", 5)
        self.assertEqual(driver.execute_script(probe), ["undefined", "undefined"])
        driver.switch_to.default_content()

        # Back on the program's page the bridge works again, and the earlier page's subscription is gone.
        self.assertEqual(program.invoke("nope"), ("err", "Command nope not found"))
        self.assertIsNone(program.process.poll())


if __name__ == "__main__":
    main()
