// The whole download path against the command-line tools, on the same 200 MB file in the same run.
//
// Ours: download_model_files for one plain file from the local HTTPS server (tests/fixtures): the
// transfer into the downloads folder with its progress events, the SHA-256 check, and the
// installation by rename. Reference: `curl` writing the same file, then `openssl dgst -sha256`
// reading it: the same work with the same library's SHA-256 as ours (coreutils' sha256sum has a
// slower hash of its own, which alone took most of the reference's time).
// Each iteration runs both, in alternating order, and `ratio` is our time over the reference's.
// The goal is a ratio of at most 1.1.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures/https_server.h"
#include "fixtures/test_support.h"
#include "logging/log.h"
#include "model_download/local_check.h"
#include "model_download/model_downloader.h"
#include "shell/app.h"

namespace {

using namespace quill;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t FILE_BYTES = 200 * 1000 * 1000;

struct Setup {
    fixtures::HttpsServer server { { .with_models = false } };
    fixtures::TempDir work;
    model_download::ModelFile file;

    Setup()
    {
        log::init({ .level = log::Level::Off, .to_stdout = false });
        auto const path = server.root() / "files" / "big.bin";
        fs::create_directories(path.parent_path());
        {
            std::mt19937_64 random(5);
            std::vector<std::uint64_t> block(1 << 17);
            std::ofstream out(path, std::ios::binary);
            for (std::size_t written = 0; written < FILE_BYTES; written += block.size() * 8) {
                for (auto& word : block)
                    word = random();
                out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(std::min(block.size() * 8, FILE_BYTES - written)));
            }
        }
        file = { .name = "big.bin", .path = "big.bin", .sha256 = sha256sum(path), .size_bytes = FILE_BYTES, .extract = false,
            .extract_dir = {}, .target_dir = "installed" };
    }

    static int run(std::vector<std::string> args, fs::path const& output = {})
    {
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        int status = -1;
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        return status;
    }

    std::string sha256sum(fs::path const& path) const
    {
        run({ "sha256sum", path.string() }, work / "sum.txt");
        return fixtures::read_file(work / "sum.txt").substr(0, 64);
    }
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

double ours(Setup& s)
{
    auto const root = s.work / "models";
    model_download::ModelDownloader const downloader(root, { .user_agent = model_download::USER_AGENT, .stall_limit = std::chrono::seconds(60),
                                                              .ca_bundle = s.server.ca_bundle() });
    model_download::Manifest const manifest { 1, s.server.url("/files"), {}, {} };
    model_download::ModelInfo const model { "bench", "Benchmark", "1", { s.file }, "0.1.0" };
    static shell::App const app { shell::AppParts {} };
    auto const start = Clock::now();
    auto const done = model_download::download_model_files(downloader, manifest, model, app);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done)
        throw std::runtime_error(done.error());
    fs::remove_all(root);
    return seconds;
}

double reference(Setup& s)
{
    auto const output = s.work / "curl.bin";
    auto const start = Clock::now();
    int const fetched = Setup::run({ "curl", "-s", "--fail", "--cacert", s.server.ca_bundle().string(), "-o", output.string(), s.server.url("/files/big.bin") });
    Setup::run({ "openssl", "dgst", "-sha256", "-r", output.string() }, s.work / "reference-sum.txt");
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (fetched != 0 || fixtures::read_file(s.work / "reference-sum.txt").substr(0, 64) != s.file.sha256)
        throw std::runtime_error("the reference download failed");
    fs::remove(output);
    return seconds;
}

void BM_Download200MB(benchmark::State& state)
{
    auto& s = setup();
    double our_seconds = 0;
    double reference_seconds = 0;
    bool ours_first = true;
    for (auto _ : state) {
        if (ours_first) {
            our_seconds += ours(s);
            reference_seconds += reference(s);
        } else {
            reference_seconds += reference(s);
            our_seconds += ours(s);
        }
        ours_first = !ours_first;
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = our_seconds / n;
    state.counters["curl_openssl_s"] = reference_seconds / n;
    state.counters["ours_MBps"] = static_cast<double>(FILE_BYTES) / 1e6 / (our_seconds / n);
    state.counters["ratio"] = our_seconds / reference_seconds;
}
BENCHMARK(BM_Download200MB)->Iterations(4)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
