"""A soak of the real program: 100 dictations by the global hotkey, 50 imports and 50 history
changes in a row, after which its memory, threads, open files, capture streams and the files in
its recording and temporary folders are back at their counts after one round of each.

The counts to come back to are taken after a fifth of the rounds, once the runtime's pools and the
caches have reached their working size. Margins: memory of the program within 16 MiB and of it with
its web processes within 64 MiB, file descriptors within 4; capture streams and
files in the temporary folder exactly as before, and in the recording folder only the files of
failed stops, which the program keeps for the user. Threads are counted after a rest longer than
the idle limits of the program's pools (10 s) and of GLib's (15 s), when every pool has shrunk to the
threads that stay: within 2 threads of the count before and each thread name within 1, but for the
pools that libraries start and end on clocks of their own, which are held to their bound (without the
rest the count moved with the load of the moment: 58 and 66 in one run, 58 and 53 in the next).
Memory is not held to a margin in the AddressSanitizer build, whose quarantine and shadow memory hold
on to what the program frees (one soak there grew the program by 355 MB; that build's leak checks are
the sanitizer's own). That build runs a fifth of the rounds: a memory error shows on the first round
that makes it, every round takes the same paths, and the counts that a leak moves slowly are the
release build's to hold over the full soak. Every phase is bounded by a count and by a time limit,
and the whole test stops by itself.
"""

import glob
import os
import subprocess
import time

from desktop import PROGRAM, focus_elsewhere, main, wait_until
from hotkey_test import HOTKEY_EVENTS, RECORD_EVENTS
from page import ConsoleTest, main_view, speech_wav
from ui_dictation_test import microphone_streams

DICTATIONS, IMPORTS, HISTORY_CHANGES = 100, 50, 50
SANITIZED_SHARE = 5   # of the rounds, in the AddressSanitizer build
PHASE_LIMIT = 400   # seconds for each phase
LIFE_LIMIT = 1200
MEMORY_MARGIN_KIB, FD_MARGIN = 64 * 1024, 4
THREAD_MARGIN, THREAD_NAME_MARGIN = 2, 1
# Pools of the libraries that start threads when work needs them and end them after idling on clocks
# of their own: held to their bound instead. JavaScriptCore's garbage-collection helpers, one per core
# beyond the first, come and go with the collections of the bridge's script engine.
BOUNDED_POOLS = {"HeapHelper": os.cpu_count() or 1}
# Longer than the idle limits of the program's pools (10 s) and of GLib's (15 s): the threads are
# counted at the end of this rest. It is the interval the count is measured after, not a wait for an
# event: no thread name tells when the pools have shrunk (the threads that the recognizer starts from
# a blocking-pool thread bear that pool's name and stay), and GLib's limit is GLib's own.
REST_SECONDS = 17
PROGRAM_MEMORY_MARGIN_KIB = 16 * 1024


def address_sanitized(program):
    """Whether the program is the AddressSanitizer build (it links the sanitizer's runtime)."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    return "libasan" in linked


def process_tree(pid):
    """pid and all its descendants (the web processes)."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    queue.extend(int(child) for child in children.read().split())
        except FileNotFoundError:
            pass
    return found


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def thread_names(pid):
    """How many threads of pid bear each name."""
    names = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                name = comm.read().strip()
        except FileNotFoundError:
            continue   # The thread ended meanwhile.
        names[name] = names.get(name, 0) + 1
    return names


def press(keys):
    """A shortcut press through XTest; the keyboard focus stays on the root window meanwhile."""
    subprocess.run(["xdotool", "key", keys], capture_output=True, timeout=10, check=True)


def files_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def recordings_in(folder):
    return sorted(glob.glob(os.path.join(folder, "**", "glimmer_recording_*.wav"), recursive=True))


class Soak(ConsoleTest):
    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.folders.root, "tmp")
        os.makedirs(self.tmp)
        self.wav = speech_wav(self.folders.home, 0.3)

    def counts(self, program):
        pid = program.pid()
        return {
            "memory KiB": sum(status_field(p, "VmRSS") for p in process_tree(pid)),
            "program memory KiB": status_field(pid, "VmRSS"),
            "threads": len(os.listdir(f"/proc/{pid}/task")),
            "thread names": thread_names(pid),
            "file descriptors": len(os.listdir(f"/proc/{pid}/fd")),
            "capture streams": len(microphone_streams(pid)),
            "recording files": recordings_in(self.folders.root),
            "temporary files": files_in(self.tmp),
        }

    def events(self, program):
        return program.driver.execute_script("return window.__hotkeyEvents")

    def dictation(self, program):
        """One press to start and one to stop; waits for the stop's outcome."""
        program.driver.execute_script("window.__hotkeyEvents.length = 0")
        press("ctrl+space")
        if not wait_until(lambda: any(e[0] == "start-recording" for e in self.events(program)), 15, 0.02):
            raise AssertionError(f"no start-recording: {self.events(program)}\n{program.output()}")
        press("ctrl+space")
        ended = lambda: [e for e in self.events(program) if e[0] in ("stop-recording", "recording-error")]
        if not wait_until(ended, 30, 0.02):
            raise AssertionError(f"no end of the dictation: {self.events(program)}\n{program.output()}")
        self.outcomes.append(ended()[0][0] if ended()[0][0] == "stop-recording" else str(ended()[0][1]))

    def imported(self, program):
        status, text = program.invoke("transcribe_imported_audio", {"path": self.wav})
        self.assertEqual(status, "ok", text)

    def history_change(self, program, round_number):
        status, entry = program.invoke("save_transcription_entry", {"text": f"soak entry {round_number}"})
        self.assertEqual(status, "ok", entry)
        status, done = program.invoke("delete_transcription_entry", {"id": entry["id"]})
        self.assertEqual(status, "ok", done)

    def repeat(self, label, count, step):
        deadline = time.monotonic() + PHASE_LIMIT
        for round_number in range(count):
            self.assertLess(time.monotonic(), deadline, f"{label}: only {round_number} of {count} within {PHASE_LIMIT}s")
            step(round_number)

    def soak(self, program, share):
        """Every phase in a row, 1/share of its rounds, then waits for the program to be at rest."""
        self.repeat("dictations", DICTATIONS // share, lambda n: self.dictation(program))
        self.repeat("imports", IMPORTS // share, lambda n: self.imported(program))
        self.repeat("history changes", HISTORY_CHANGES // share, lambda n: self.history_change(program, n))
        self.assertTrue(wait_until(lambda: self.counts(program)["capture streams"] == 0, 10))
        time.sleep(REST_SECONDS)

    def failed_stops(self):
        return [outcome for outcome in self.outcomes if outcome != "stop-recording"]

    def test_many_dictations_imports_and_history_changes_leave_nothing_behind(self):
        self.outcomes = []
        sanitized = address_sanitized(PROGRAM)
        share = SANITIZED_SHARE if sanitized else 1
        program = self.start(extra_env={"TMPDIR": self.tmp}, life_limit=LIFE_LIMIT)
        driver = main_view(program, 60, warmed=True)
        self.assertIs(driver.execute_async_script(RECORD_EVENTS, HOTKEY_EVENTS), True)
        focus_elsewhere()

        # A fifth of the rounds first, so the runtime's pools and the caches reach their working
        # size: the counts to come back to.
        self.soak(program, 5 * share)
        before = self.counts(program)
        failed_before = len(self.failed_stops())

        self.soak(program, share)
        after = self.counts(program)
        print(f"soak counts before: {before}\nsoak counts after:  {after}")
        print("dictation outcomes:", {o: self.outcomes.count(o) for o in set(self.outcomes)})

        if sanitized:
            print("memory not held to a margin: the AddressSanitizer build keeps freed memory in quarantine")
        else:
            self.assertLessEqual(after["memory KiB"], before["memory KiB"] + MEMORY_MARGIN_KIB, (before, after))
            self.assertLessEqual(after["program memory KiB"], before["program memory KiB"] + PROGRAM_MEMORY_MARGIN_KIB,
                                 (before, after))
        self.assertLessEqual(after["file descriptors"], before["file descriptors"] + FD_MARGIN, (before, after))
        steady = lambda counts: sum(n for name, n in counts["thread names"].items() if name not in BOUNDED_POOLS)
        self.assertLessEqual(steady(after), steady(before) + THREAD_MARGIN, (before, after))
        for name in set(before["thread names"]) | set(after["thread names"]):
            count = after["thread names"].get(name, 0)
            if name in BOUNDED_POOLS:
                self.assertLessEqual(count, BOUNDED_POOLS[name], f"threads named {name!r}: {after}")
            else:
                grown = count - before["thread names"].get(name, 0)
                self.assertLessEqual(grown, THREAD_NAME_MARGIN, f"threads named {name!r}: {before} -> {after}")
        for exact in ("capture streams", "temporary files"):
            self.assertEqual(after[exact], before[exact], exact)
        # A failed stop (a press and a release too quick for any audio) keeps its file for the user;
        # every other dictation's file is gone.
        kept = len(self.failed_stops()) - failed_before
        self.assertEqual(len(after["recording files"]), len(before["recording files"]) + kept, self.failed_stops())


if __name__ == "__main__":
    main()
