// History speed against the sqlite3 shell running the same SQL on the same file in the same run, and
// inserts per second.
//
// Each benchmark reports `ratio_to_shell`: our time per query divided by the shell's. The shell's
// time per query is (time for N queries - time for none) / N, so its start-up and the opening of the
// file do not count.
// - BM_ListNewest100, BM_SearchOnePercent: the store's query into entries (100,000 rows) against the
//   shell's query in its default list output; goal at most 1.2.
// - BM_SearchCommand/<rows>/<matches>: the search command's whole native work, from the query to the
//   script text handed to the web view (the entries, their JSON text, the bridge's answer message
//   and script), against the shell writing the same rows as JSON (`.mode json`, the same keys and
//   values) for the same SQL; at 100,000 and 1,000,000 rows, for "zebra" (1 % of the rows) and "the"
//   (about 79 %). Goal at most 3. BM_SearchCommandAsBefore is the same work as the command did it
//   before (a JSON value of the entries, copied into the message and written out), for comparison.
//   Each reports the machine's 1-minute load when it ran (`load1`), and `cpu_ratio`, the same
//   comparison in processor time (ours in this process, the shell's as a child), which a busy
//   machine disturbs less than wall time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "history/history_commands.h"
#include "history/history_store.h"
#include "shell/bridge.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quill::history;

namespace {

constexpr int ROWS = 100'000;   // The store benchmarks' table.
constexpr int MATCH_EVERY = 100;   // 1 % of the rows hold the searched word.
constexpr char const* COLUMNS
    = "SELECT id, text, created_at, source_type, COALESCE(source_name, source_label), duration_ms FROM transcription_history";

struct Fixture {
    fs::path dir;
    fs::path db;
    std::shared_ptr<HistoryStore> store;
};

void check(int rc, sqlite3* db, char const* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        fmt::print(stderr, "{}: {}\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Fills the table in one transaction: dictation-like sentences, one in a hundred with "zebra".
void fill(fs::path const& path, int rows)
{
    sqlite3* raw = nullptr;
    check(sqlite3_open(path.c_str(), &raw), raw, "open");
    SqliteDb db(raw);
    char const* const words[] = { "meeting", "notes", "about", "the", "quarterly", "report", "please", "send", "draft",
        "tomorrow", "morning", "with", "budget", "figures", "and", "a", "short", "summary", "for", "team" };
    std::mt19937 random(42);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw, "begin");
    check(sqlite3_prepare_v2(raw,
              "INSERT INTO transcription_history (text, created_at, source_type, source_name, duration_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
              -1, &insert, nullptr),
        raw, "prepare");
    for (int i = 0; i < rows; ++i) {
        std::string text;
        for (int w = 0; w < 30; ++w)
            text += std::string(words[random() % std::size(words)]) + " ";
        if (i % MATCH_EVERY == 0)
            text += "Zebra crossing";
        bool imported = i % 3 == 0;
        sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, 1'700'000'000'000 + std::int64_t(i) * 1000);
        sqlite3_bind_text(insert, 3, imported ? "imported_file" : "microphone", -1, SQLITE_STATIC);
        if (imported) {
            sqlite3_bind_text(insert, 4, "talk.mp3", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 5, 61000);
        } else {
            sqlite3_bind_null(insert, 4);
            sqlite3_bind_null(insert, 5);
        }
        check(sqlite3_step(insert), raw, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw, "commit");
}

Fixture* make_fixture(int rows)
{
    auto* f = new Fixture;
    std::string pattern = (fs::temp_directory_path() / "quill-history-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::exit(1);
    f->dir = pattern;
    f->db = f->dir / "transcription_history.db";
    if (!open_history_store(f->db))   // Schema as the program makes it.
        std::exit(1);
    fill(f->db, rows);
    auto store = open_history_store(f->db);
    if (!store) {
        fmt::print(stderr, "{}\n", store.error());
        std::exit(1);
    }
    f->store = *store;
    return f;
}

// The table of `rows` rows, made once; all are removed at exit.
Fixture& fixture(int rows = ROWS)
{
    static std::map<int, Fixture*> made;
    auto& slot = made[rows];
    if (!slot) {
        if (made.size() == 1)
            std::atexit([] {
                for (auto const& [count, f] : made)
                    if (f)
                        fs::remove_all(f->dir);
            });
        slot = make_fixture(rows);
    }
    return *slot;
}

double load_average()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Wall time of one sqlite3 shell run of `queries` copies of sql with ?1 set to parameter.
double shell_seconds(fs::path const& db, std::string const& sql, std::string const& parameter, int queries,
    std::string const& mode = "list", double* cpu_seconds = nullptr)
{
    auto script_path = db.parent_path() / "script.sql";
    {
        std::ofstream script(script_path);
        script << ".parameter set ?1 " << parameter << "\n.mode " << mode << "\n.output /dev/null\n";
        for (int i = 0; i < queries; ++i)
            script << sql << ";\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = QUILL_SQLITE3_SHELL;
    std::string batch = "-batch";
    std::string file = db.string();
    char* argv[] = { program.data(), batch.data(), file.data(), nullptr };

    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        fmt::print(stderr, "cannot start {}\n", program);
        std::exit(1);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (cpu_seconds) {
        auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        *cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{} failed on the benchmark script\n", program);
        std::exit(1);
    }
    return elapsed;
}

// The shell's time per query: the best of three runs, less a run without queries.
double shell_seconds_per_query(std::string const& sql, std::string const& parameter, int queries,
    fs::path const& db = fixture().db, std::string const& mode = "list", double* best_cpu = nullptr)
{
    double best = 1e30;
    if (best_cpu)
        *best_cpu = 1e30;
    for (int round = 0; round < 3; ++round) {
        double empty_cpu = 0;
        double full_cpu = 0;
        double empty = shell_seconds(db, sql, parameter, 0, mode, &empty_cpu);
        double full = shell_seconds(db, sql, parameter, queries, mode, &full_cpu);
        if (best_cpu)
            *best_cpu = std::min(*best_cpu, (full_cpu - empty_cpu) / queries);
        best = std::min(best, (full - empty) / queries);
    }
    return best;
}

template <typename Query>
void compare_with_shell(benchmark::State& state, Query query, std::string const& sql, std::string const& parameter, int shell_queries)
{
    auto& store = *fixture().store;
    auto started = std::chrono::steady_clock::now();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto entries = query(store);
        if (!entries) {
            state.SkipWithError(entries.error().c_str());
            return;
        }
        rows = entries->size();
        benchmark::DoNotOptimize(entries);
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / double(state.iterations());
    double shell = shell_seconds_per_query(sql, parameter, shell_queries);
    state.counters["rows"] = double(rows);
    state.counters["shell_us"] = shell * 1e6;
    state.counters["ratio_to_shell"] = ours / shell;
}

void BM_ListNewest100(benchmark::State& state)
{
    compare_with_shell(
        state, [](HistoryStore& store) { return store.list_history(100); },
        fmt::format("{} ORDER BY created_at DESC LIMIT ?1", COLUMNS), "100", 2000);
}

void BM_SearchOnePercent(benchmark::State& state)
{
    compare_with_shell(
        state, [](HistoryStore& store) { return store.search_history("ZEBRA"); },
        fmt::format("{} WHERE instr(lower(text), lower(?1)) > 0 ORDER BY created_at DESC", COLUMNS), "'ZEBRA'", 20);
}

// The shell's JSON rows: the command's six keys in its order and with its values (a dictation has no
// name or duration; an imported file without a name is "Imported audio").
constexpr char const* JSON_COLUMNS = "SELECT id, text, created_at AS createdAt, source_type AS sourceType,"
                                     " CASE WHEN source_type = 'imported_file' THEN COALESCE(source_name, source_label, 'Imported audio') END AS sourceName,"
                                     " CASE WHEN source_type = 'imported_file' THEN duration_ms END AS durationMs"
                                     " FROM transcription_history";

// What the search command does before the web view gets its answer, as it does it now.
std::size_t search_command(HistoryStore& store, std::string const& query)
{
    auto entries = search_transcription_history(store, query);
    if (!entries)
        return 0;
    // As the bridge does it: the message, then the script, made around the text in its buffer.
    auto script = quill::shell::answer_text_message(7, to_json_text(*entries));
    quill::shell::make_receive_script(script);
    benchmark::DoNotOptimize(script.data());
    return entries->size();
}

// The same, as it was done before: a JSON value of the entries, copied into the answer message.
std::size_t search_command_as_before(HistoryStore& store, std::string const& query)
{
    auto entries = search_transcription_history(store, query);
    if (!entries)
        return 0;
    quill::Json message = quill::Json::object();
    message["id"] = 7;
    message["ok"] = true;
    quill::Json const value = to_json(*entries);
    message["value"] = value;
    auto script = quill::shell::receive_script(message.dump(-1, ' ', true, quill::Json::error_handler_t::replace));
    benchmark::DoNotOptimize(script.data());
    return entries->size();
}

template <std::size_t (*Command)(HistoryStore&, std::string const&)>
void BM_Command(benchmark::State& state)
{
    int const rows = static_cast<int>(state.range(0));
    std::string const query = state.range(1) == 0 ? "zebra" : "the";
    auto& f = fixture(rows);
    double const load = load_average();
    std::size_t matches = 0;
    auto const cpu_now = [] {
        timespec now {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    double const cpu_started = cpu_now();
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
        matches = Command(*f.store, query);
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / double(state.iterations());
    double const ours_cpu = (cpu_now() - cpu_started) / double(state.iterations());
    double shell_cpu = 0;
    double shell = shell_seconds_per_query(fmt::format("{} WHERE instr(lower(text), lower(?1)) > 0 ORDER BY created_at DESC", JSON_COLUMNS),
        fmt::format("'{}'", query), 2, f.db, "json", &shell_cpu);
    // Processor time, which a busy machine disturbs less than wall time.
    state.counters["cpu_ratio"] = ours_cpu / shell_cpu;
    state.counters["rows"] = double(matches);
    state.counters["shell_ms"] = shell * 1e3;
    state.counters["ratio_to_shell"] = ours / shell;
    state.counters["load1"] = load;
}

void BM_SearchCommand(benchmark::State& state) { BM_Command<search_command>(state); }
void BM_SearchCommandAsBefore(benchmark::State& state) { BM_Command<search_command_as_before>(state); }

// Inserts one at a time, each its own transaction as the program makes them, into a copy of the
// filled file (so the index is as large as in use).
void BM_Insert(benchmark::State& state)
{
    auto copy = fixture().dir / "insert.db";
    fs::copy_file(fixture().db, copy, fs::copy_options::overwrite_existing);
    auto store = open_history_store(copy);
    if (!store) {
        state.SkipWithError(store.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto entry = (*store)->insert_history_entry("A new dictation about the quarterly report", Microphone {});
        if (!entry) {
            state.SkipWithError(entry.error().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ListNewest100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchOnePercent)->Unit(benchmark::kMillisecond);
// Rows in the table, then the query: 0 "zebra", 1 "the".
BENCHMARK(BM_SearchCommand)->ArgsProduct({ { 100'000, 1'000'000 }, { 0, 1 } })->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchCommandAsBefore)->ArgsProduct({ { 100'000, 1'000'000 }, { 0, 1 } })->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert)->Unit(benchmark::kMicrosecond)->UseRealTime();   // fsync waits count.
BENCHMARK_MAIN();
