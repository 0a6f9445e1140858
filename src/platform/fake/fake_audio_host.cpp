// platform/fake/fake_audio_host.cpp: scripted devices and capture threads for tests.
#include "platform/fake/fake_audio_host.h"

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

namespace quill::platform {

namespace {

// Plays scripted sample blocks through the capture interface and lets a test inject blocks and
// errors. build_input_stream pairs a StreamCore, which holds its own copy of the script, with a
// FakeStream; play lists the core as playing and starts its thread. That thread works through the
// script, then waits for the jobs that deliver and raise_error queue on the newest playing core.
// The host's mutex guards settings, counters and the playing list, while each core's own mutex
// guards its job queue and stop flag. The host's mutex is released before waiting on a capture
// thread, so callbacks may call the host.
SampleBlock view_of(SampleData const& data)
{
    return std::visit([](auto const& samples) -> SampleBlock { return std::span(samples.data(), samples.size()); }, data);
}

// The capture side of one stream: its thread and the jobs handed to it.
class StreamCore {
public:
    StreamCore(DataCallback on_data, ErrorCallback on_error, CaptureScript script)
        : m_on_data(std::move(on_data))
        , m_on_error(std::move(on_error))
        , m_script(std::move(script))
    {
    }

    void start() { m_thread = std::thread([this] { run(); }); }

    // Also works for a stream that never played: there is no thread to join then. It must not run
    // on the capture thread, which would be joining itself.
    void stop()
    {
        {
            // Set under the mutex so that the thread cannot check the flag, miss the notification
            // and then sleep on.
            std::scoped_lock lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Runs job on the capture thread; false when the stream stopped first.
    bool run_on_capture_thread(std::function<void()> job)
    {
        auto done = std::make_shared<std::promise<bool>>();
        auto answer = done->get_future();
        {
            std::scoped_lock lock(m_mutex);
            // Checked under the lock that guards the push: a job is either refused here or queued
            // early enough for finish_jobs to answer it. Otherwise the caller could wait on a
            // promise nobody fulfils.
            if (m_stopping)
                return false;
            m_jobs.push_back({ std::move(job), done });
        }
        m_wake.notify_all();
        return answer.get();
    }

    DataCallback const& on_data() const { return m_on_data; }
    ErrorCallback const& on_error() const { return m_on_error; }

private:
    struct Job {
        std::function<void()> work;
        std::shared_ptr<std::promise<bool>> done;
    };

    void run()
    {
        // With blocks A and B, a 10 ms pause and no repeat, the order is A, jobs, 10 ms, B, jobs,
        // 10 ms, then the idle loop below. The test for empty blocks keeps a repeating script
        // without blocks from spinning here.
        do {
            for (auto const& block : m_script.blocks) {
                if (stopping())
                    return finish_jobs();
                m_on_data(view_of(block));
                run_jobs();
                if (m_script.pause.count() > 0) {
                    std::unique_lock lock(m_mutex);
                    // Only a stop cuts the pause short. A job queued meanwhile waits for the pause
                    // to end and, if another block follows, for that block too.
                    m_wake.wait_for(lock, m_script.pause, [&] { return m_stopping; });
                }
            }
        } while (m_script.repeat && !m_script.blocks.empty() && !stopping());
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            // A stop wins over jobs still queued; finish_jobs answers those with false.
            if (m_stopping)
                break;
            // run_jobs takes the same non-recursive mutex, so it must be free by now.
            lock.unlock();
            run_jobs();
        }
        finish_jobs();
    }

    void run_jobs()
    {
        for (;;) {
            Job job;
            {
                std::scoped_lock lock(m_mutex);
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so other threads can queue jobs or request a stop while a
            // callback is busy.
            job.work();
            job.done->set_value(true);
        }
    }

    void finish_jobs()
    {
        std::scoped_lock lock(m_mutex);
        for (auto& job : m_jobs)
            job.done->set_value(false);
        m_jobs.clear();
    }

    bool stopping()
    {
        std::scoped_lock lock(m_mutex);
        return m_stopping;
    }

    DataCallback m_on_data;
    ErrorCallback m_on_error;
    CaptureScript m_script;
    std::thread m_thread;

    // -- Guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping { false };
};

} // namespace

// Held jointly by the host and its streams, so a stream may outlive the host and still update the
// list and counters.
struct FakeAudioHost::Shared {
    mutable std::mutex mutex;
    std::optional<Device> default_device;
    std::vector<Device> listed;
    std::string enumeration_failure;
    std::string build_failure;
    std::string play_failure;
    std::function<void()> build_hook;
    CaptureScript script;
    std::vector<std::shared_ptr<StreamCore>> playing;   // Oldest first.
    std::size_t built { 0 };
    std::size_t alive { 0 };
};

namespace {

class FakeStream final : public InputStream {
public:
    FakeStream(std::shared_ptr<FakeAudioHost::Shared> shared, std::shared_ptr<StreamCore> core)
        : m_shared(std::move(shared))
        , m_core(std::move(core))
    {
    }

    ~FakeStream() override
    {
        {
            // Leaves the list first, so deliver can no longer pick this stream. The lock ends
            // before stop joins the thread, because a callback waiting for this mutex would
            // otherwise never finish. The alive count therefore drops slightly before the thread
            // has ended.
            std::scoped_lock lock(m_shared->mutex);
            std::erase(m_shared->playing, m_core);
            --m_shared->alive;
        }
        m_core->stop();
    }

    Result<void> play() override
    {
        std::scoped_lock lock(m_shared->mutex);
        // Tested before m_playing, so a failure set later is also reported by a stream that
        // already plays. A failed call changes nothing, and play can be tried again.
        if (!m_shared->play_failure.empty())
            return fail(m_shared->play_failure);
        if (m_playing)
            return {};
        m_playing = true;
        m_shared->playing.push_back(m_core);
        m_core->start();
        return {};
    }

private:
    std::shared_ptr<FakeAudioHost::Shared> m_shared;
    std::shared_ptr<StreamCore> m_core;
    bool m_playing { false };
};

} // namespace

FakeAudioHost::FakeAudioHost()
    : m_shared(std::make_shared<Shared>())
{
}

void FakeAudioHost::set_devices(std::optional<Device> default_device, std::vector<Device> listed)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->default_device = std::move(default_device);
    m_shared->listed = std::move(listed);
}

void FakeAudioHost::fail_enumeration_with(std::string message)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->enumeration_failure = std::move(message);
}

void FakeAudioHost::fail_build_with(std::string message)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->build_failure = std::move(message);
}

void FakeAudioHost::fail_play_with(std::string message)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->play_failure = std::move(message);
}

void FakeAudioHost::on_build(std::function<void()> hook)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->build_hook = std::move(hook);
}

void FakeAudioHost::set_script(CaptureScript script)
{
    std::scoped_lock lock(m_shared->mutex);
    m_shared->script = std::move(script);
}

bool FakeAudioHost::deliver(SampleData block)
{
    std::shared_ptr<StreamCore> core;
    {
        std::scoped_lock lock(m_shared->mutex);
        if (m_shared->playing.empty())
            return false;
        core = m_shared->playing.back();
    }
    // The captures by reference hold because the call returns only after the job has run or been
    // dropped.
    return core->run_on_capture_thread([&] { core->on_data()(view_of(block)); });
}

bool FakeAudioHost::raise_error(std::string message)
{
    std::shared_ptr<StreamCore> core;
    {
        std::scoped_lock lock(m_shared->mutex);
        if (m_shared->playing.empty())
            return false;
        core = m_shared->playing.back();
    }
    // Returns true once the job has run, even if the stream has no error callback.
    return core->run_on_capture_thread([&] {
        if (core->on_error())
            core->on_error()(message);
    });
}

std::size_t FakeAudioHost::streams_built() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->built;
}

std::size_t FakeAudioHost::streams_alive() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->alive;
}

std::optional<InputDevice> FakeAudioHost::default_input_device()
{
    std::scoped_lock lock(m_shared->mutex);
    if (!m_shared->default_device)
        return std::nullopt;
    return InputDevice { m_shared->default_device->id };
}

Result<InputConfig> FakeAudioHost::default_input_config(InputDevice const& device)
{
    std::scoped_lock lock(m_shared->mutex);
    // The default device wins over a listed one with the same id. The stored config is itself a
    // Result, so a device can be found and still answer with an error.
    if (m_shared->default_device && m_shared->default_device->id == device.id)
        return m_shared->default_device->config;
    for (auto const& listed : m_shared->listed) {
        if (listed.id == device.id)
            return listed.config;
    }
    return fail("No such device: " + device.id);
}

Result<std::vector<InputDevice>> FakeAudioHost::input_devices()
{
    std::scoped_lock lock(m_shared->mutex);
    if (!m_shared->enumeration_failure.empty())
        return fail(m_shared->enumeration_failure);
    std::vector<InputDevice> devices;
    for (auto const& listed : m_shared->listed)
        devices.push_back({ listed.id });
    return devices;
}

Result<std::unique_ptr<InputStream>> FakeAudioHost::build_input_stream(InputDevice const&, StreamConfig const&, SampleFormat format,
    DataCallback on_data, ErrorCallback on_error)
{
    // The hook is copied and called unlocked, so it may block or change the host's settings.
    // Failures and scripts it sets apply to this very build, since they are read afterwards.
    std::function<void()> hook;
    {
        std::scoped_lock lock(m_shared->mutex);
        hook = m_shared->build_hook;
    }
    if (hook)
        hook();
    std::scoped_lock lock(m_shared->mutex);
    if (!is_stream_format(format))
        return fail("Unsupported sample format");
    if (!m_shared->build_failure.empty())
        return fail(m_shared->build_failure);
    ++m_shared->built;
    ++m_shared->alive;
    // The script is copied here; a later set_script affects only streams built after it.
    auto core = std::make_shared<StreamCore>(std::move(on_data), std::move(on_error), m_shared->script);
    return std::unique_ptr<InputStream>(std::make_unique<FakeStream>(m_shared, std::move(core)));
}

std::shared_ptr<FakeAudioHost> fake_host_with(InputConfig config)
{
    auto host = std::make_shared<FakeAudioHost>();
    host->set_devices(FakeAudioHost::Device { "fake-mic", config }, { { "fake-mic", config } });
    return host;
}

} // namespace quill::platform
