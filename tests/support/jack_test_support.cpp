/*
 * Gives tests their JACK surroundings: a private jackd on the dummy driver or a borrowed server,
 * clients that record MIDI or stall a cycle, and a jack_midi_dump child whose output is parsed.
 * Child processes start through Spawn and are collected by Reap, and waiting is done by polling
 * with a limit. JACK's callbacks pass their results to the test's threads through atomics, while
 * the dump's reader thread shares its text under a mutex. The factories return null with a reason
 * in error, and the destructors then clean up whatever had been set up so far.
 */
#include "tests/support/jack_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tests/support/child_process.h"

extern char** environ;

namespace zepo::test {
namespace {

// Both buffers get their full size when the receiver opens, 8 MiB of data and 262144 records,
// because the process callback must not allocate.
constexpr std::size_t kReceiverBytes = 8u << 20;
constexpr std::size_t kReceiverEvents = 1u << 18;

// The current environment with `overrides` ("NAME=value") replacing or adding entries.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        // The comparison includes the '=', so an override of HOME=/x compares five characters and
        // leaves an entry such as HOMEDIR=/y alone.
        for (const std::string& o : overrides)
            replaced |= text.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// Spawns `args` with the environment changed by `overrides`; stdout to `stdoutFd` (or the
// log file), stderr to the log file. -1 on failure.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& overrides, int stdoutFd,
            const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (stdoutFd >= 0) {
        // The copy made by dup2 does not inherit close-on-exec, so a pipe end opened with
        // O_CLOEXEC still reaches the child as its stdout.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    } else {
        // The actions run in the order they were added, so stderr already points to the log when
        // it is copied to stdout.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    std::vector<std::string> environment = EnvironmentWith(overrides);
    std::vector<char*> argv = ArgvPointers(args);
    std::vector<char*> envp = ArgvPointers(environment);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, 0 for success, and looks argv[0] up in PATH.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for `pid` to end and reaps it; false when it is still running after `limit`.
bool Reap(pid_t pid, Milliseconds limit) {
    // waitpid gives 0 while the child runs and its pid exactly once, when it is reaped. For a
    // child already reaped it gives -1, so a second Reap would wait out the limit and return
    // false; callers have to forget the pid after a true result.
    return WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, limit);
}

jack_client_t* OpenClient(const std::string& serverName, const std::string& clientName,
                          jack_status_t* statusOut = nullptr) {
    jack_status_t status{};
    if (statusOut == nullptr)
        statusOut = &status;
    // JackNoStartServer makes a missing server an error instead of launching one. JackServerName
    // is what makes libjack read the extra argument after the status.
    const auto flags = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    return jack_client_open(clientName.c_str(), flags, statusOut, serverName.c_str());
}

std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

bool IsHexByte(const std::string& token) {
    // The casts matter because isxdigit is undefined for negative char values.
    return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
           std::isxdigit(static_cast<unsigned char>(token[1]));
}

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& events) {
    std::vector<std::uint8_t> all;
    for (const auto& e : events)
        all.insert(all.end(), e.begin(), e.end());
    return all;
}

}  // namespace

// Makes the file-local Spawn available to other test sources.
pid_t SpawnProcess(const std::vector<std::string>& args, const std::vector<std::string>& overrides,
                   int stdoutFd, const std::string& logPath) {
    return Spawn(args, overrides, stdoutFd, logPath);
}

std::string UniqueName(const std::string& prefix) {
    // The process id keeps parallel test programs apart and the counter the calls within one:
    // process 4711 gets zepo-look-4711-0, and its next name ends in -1 whatever the prefix.
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool OnPipeWire() {
    const char* implementation = std::getenv("ZEPO_TEST_JACK_IMPLEMENTATION");
    return implementation != nullptr && std::string_view(implementation) == "pipewire";
}

std::string OnlyOnJackd(const std::string& what) {
    // An empty answer means that nothing stands in the way; otherwise the text is the reason why
    // the test cannot run.
    if (!OnPipeWire())
        return {};
    return "needs " + what + " of jackd: beside PipeWire, its libjack reaches only the PipeWire daemon";
}

std::string SharedTestServerName() {
    for (const char* variable : {"ZEPO_TEST_JACK_SERVER", "JACK_DEFAULT_SERVER"}) {
        // A variable that is set but empty counts as unset, so the next one is tried.
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

std::unique_ptr<PrivateJackServer> PrivateJackServer::Start(std::string& error, const Settings& settings) {
    std::unique_ptr<PrivateJackServer> server(new PrivateJackServer);
    // Kept so that FreeRegistrySlot can later start a server with the same settings.
    server->settings_ = settings;
    server->name_ = settings.name.empty() ? UniqueName("zepo-private") : settings.name;
    server->logPath_ = "/tmp/" + server->name_ + ".log";
    if (!server->Spawn(settings)) {
        error = "jackd could not be started";
        return nullptr;
    }
    if (!server->WaitReady()) {
        // The log has to be read before returning, because destroying the half-started server
        // deletes it.
        error = "JACK server " + server->name_ + " did not get ready: " + ReadFile(server->logPath_);
        return nullptr;
    }
    return server;
}

// The test:: qualifier below reaches the free function, which this member would otherwise hide.
// Passing -1 as the descriptor sends jackd's stdout to the log along with its stderr.
bool PrivateJackServer::Spawn(const Settings& settings) {
    // Real-time where permitted (else jackd carries on without): fewer late clients, fewer
    // dropped cycles on a loaded machine. See scripts/with-jack-server.
    pid_ = test::Spawn({"jackd", "-n", name_, "-R", "-d", "dummy", "-r", std::to_string(settings.sampleRate),
                        "-p", std::to_string(settings.period), "-C", "0", "-P", "0"},
                       {"JACK_NO_AUDIO_RESERVATION=1", "JACK_NO_START_SERVER=1"}, -1, logPath_);
    return pid_ > 0;
}

bool PrivateJackServer::WaitReady() {
    const bool ready = WaitUntil(
        [&] {
            // A jackd that has already exited ends the wait at once rather than after five
            // seconds. This also reaps it, so pid_ is cleared to keep later signals from going to
            // a reused pid.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            // Being able to connect a client is the proof of readiness; a running process alone
            // does not show that.
            jack_client_t* probe = OpenClient(name_, "zepo-probe");
            if (probe == nullptr)
                return false;
            jack_client_close(probe);
            return true;
        },
        Milliseconds(5000));
    // The wait also ends with true when jackd died, and pid_ tells the two cases apart.
    return ready && pid_ > 0;
}

PrivateJackServer::~PrivateJackServer() {
    // A server that is still paused keeps SIGTERM pending and does not end in time, but SIGKILL
    // works on a stopped process too.
    if (pid_ > 0 && !Stop(SIGTERM))
        Stop(SIGKILL);
    // Removed last, since stopping with SIGKILL may start a server again that writes to the same
    // log.
    unlink(logPath_.c_str());
}

namespace {

// The state letter of /proc/PID/stat ('T' once stopped), '?' when it cannot be read.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The line looks like "4711 (jackd) S 1 ...". The name in parentheses may itself hold spaces
    // or a ')', so the search is for the last one, and the state letter stands two characters
    // after it.
    const std::size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// SIGSTOP, returning once the process has stopped, so that nothing the caller does next reaches it.
void StopProcess(pid_t pid) {
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
    // neither may get through.
    if (pid <= 0)
        return;
    kill(pid, SIGSTOP);
    WaitUntil([pid] { return ProcessState(pid) == 'T'; }, Milliseconds(2000));
}

}  // namespace

void PrivateJackServer::Pause() const {
    StopProcess(pid_);
}

void PrivateJackServer::Resume() const {
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

std::unique_ptr<StoppableServer> StoppableServer::Start(std::string& error) {
    std::unique_ptr<StoppableServer> server(new StoppableServer);
    const char* pid = std::getenv("ZEPO_TEST_JACK_SERVER_PID");
    // A missing or non-numeric pid ends up as a private server. In the borrowed case own_ stays
    // null, which is how Pause and Resume know to signal pid_ themselves.
    if (OnPipeWire() && pid != nullptr && std::atoi(pid) > 0) {
        server->name_ = SharedTestServerName();
        server->pid_ = static_cast<pid_t>(std::atoi(pid));
        return server;
    }
    server->own_ = PrivateJackServer::Start(error);
    if (server->own_ == nullptr)
        return nullptr;
    server->name_ = server->own_->Name();
    return server;
}

void StoppableServer::Pause() const {
    if (own_ != nullptr)
        own_->Pause();
    else
        StopProcess(pid_);
}

void StoppableServer::Resume() const {
    if (own_ != nullptr)
        own_->Resume();
    else if (pid_ > 0)
        kill(pid_, SIGCONT);
}

bool PrivateJackServer::EndProcess(int signal, Milliseconds limit) {
    kill(pid_, signal);
    if (!Reap(pid_, limit))
        return false;
    // Cleared only once the process is reaped; after a timeout pid_ still stands, so the caller
    // can try again with a stronger signal.
    pid_ = -1;
    return true;
}

// Returns true when no server is running, so a repeated call does nothing. After a timeout it
// returns false and leaves the registry and the semaphores alone, as the server may still be using
// them.
bool PrivateJackServer::Stop(int signal, Milliseconds limit) {
    if (pid_ <= 0)
        return true;
    if (!EndProcess(signal, limit))
        return false;
    // A killed server had no chance to give back its registry entry, while one ended by another
    // signal is taken to have done so itself.
    if (signal == SIGKILL)
        FreeRegistrySlot();
    RemoveLeftoverSemaphores();
    return true;
}

// A server of the same name takes over the dead one's registry entry and segments, and
// gives them back when it ends normally.
void PrivateJackServer::FreeRegistrySlot() {
    if (Spawn(settings_) && WaitReady())
        EndProcess(SIGTERM, Milliseconds(5000));
    if (pid_ > 0)
        EndProcess(SIGKILL, Milliseconds(5000));
}

// Clients the server never saw close leave their semaphores; the name is ours alone.
void PrivateJackServer::RemoveLeftoverSemaphores() const {
    // The closing underscore keeps similar names apart: for user 1000 and server zepo-7-1 the
    // prefix is jack_sem.1000_zepo-7-1_, which does not match the semaphores of zepo-7-10.
    const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
    DIR* shm = opendir("/dev/shm");
    if (shm == nullptr)
        return;
    while (const dirent* entry = readdir(shm)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            unlink(("/dev/shm/" + std::string(entry->d_name)).c_str());
        }
    }
    closedir(shm);
}

bool WaitForPort(const std::string& serverName, const std::string& fullPortName, Milliseconds limit) {
    // The limit covers the port alone: a server that cannot be reached gives false at once.
    jack_client_t* client = OpenClient(serverName, UniqueName("zepo-look"));
    if (client == nullptr)
        return false;
    const bool found =
        WaitUntil([&] { return jack_port_by_name(client, fullPortName.c_str()) != nullptr; }, limit);
    jack_client_close(client);
    return found;
}

std::unique_ptr<JackReceiver> JackReceiver::Open(const std::string& serverName, const std::string& clientName,
                                                 std::string& error, const std::string& portName) {
    // The object lives on the heap because the callbacks keep its raw address, which stays the
    // same when the unique_ptr is handed to the caller.
    std::unique_ptr<JackReceiver> receiver(new JackReceiver);
    receiver->data_.resize(kReceiverBytes);
    receiver->records_.resize(kReceiverEvents);
    jack_status_t status{};
    auto* client = OpenClient(serverName, clientName, &status);
    if (client == nullptr) {
        error =
            "receiver client could not connect to " + serverName + " (status " + std::to_string(status) + ")";
        return nullptr;
    }
    receiver->client_ = client;
    jack_set_process_callback(client, &JackReceiver::OnProcess, receiver.get());
    jack_on_info_shutdown(
        client,
        [](jack_status_t code, const char* reason, void* self) {
            OnShutdown(static_cast<int>(code), reason, self);
        },
        receiver.get());
    jack_set_xrun_callback(
        client,
        [](void* self) {
            static_cast<JackReceiver*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
            return 0;
        },
        receiver.get());
    jack_port_t* port =
        jack_port_register(client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (port == nullptr) {
        error = "receiver port could not be registered";
        return nullptr;
    }
    // Has to be set before jack_activate, as Process uses port_ from the first cycle on.
    receiver->port_ = port;
    // JACK may change a client name that is already taken, so the full name is asked for rather
    // than put together from the arguments.
    receiver->portName_ = jack_port_name(port);
    if (jack_activate(client) != 0) {
        error = "receiver could not be activated";
        return nullptr;
    }
    return receiver;
}

JackReceiver::~JackReceiver() {
    auto* client = static_cast<jack_client_t*>(client_);
    if (client == nullptr)
        return;
    // A client whose server is gone is libjack's: it deletes such clients at the process's
    // next jack_client_open, so touching it here could read a deleted client.
    if (ServerGone())
        return;
    jack_deactivate(client);
    jack_client_close(client);
}

int JackReceiver::OnProcess(std::uint32_t frames, void* self) {
    static_cast<JackReceiver*>(self)->Process(frames);
    return 0;
}

void JackReceiver::OnShutdown(int, const char*, void* self) {
    static_cast<JackReceiver*>(self)->serverGone_.store(true, std::memory_order_release);
}

// Runs on JACK's process thread, so it writes into the presized buffers without allocating or
// taking a lock. All events of one cycle share one arrival time, while their frame times differ:
// an event at offset 17 in a cycle starting at frame 48000 gets 48017.
void JackReceiver::Process(std::uint32_t frames) {
    void* buffer = jack_port_get_buffer(static_cast<jack_port_t*>(port_), frames);
    const auto arrival = std::chrono::steady_clock::now();
    const jack_nframes_t cycleStart = jack_last_frame_time(static_cast<jack_client_t*>(client_));
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    std::size_t committed = eventCount_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        // Both limits are checked before anything is copied, so an event is stored whole or not at
        // all. The first one that does not fit ends this cycle's loop, and the events stored
        // before it are still published below.
        if (committed == records_.size() || dataUsed_ + event.size > data_.size()) {
            overflowed_.store(true, std::memory_order_release);
            break;
        }
        std::memcpy(data_.data() + dataUsed_, event.buffer, event.size);
        records_[committed] =
            Record{static_cast<std::uint32_t>(dataUsed_), static_cast<std::uint32_t>(event.size),
                   cycleStart + event.time, arrival};
        dataUsed_ += event.size;
        ++committed;
    }
    // Published after the data and records are written: a reader that loads this count with
    // acquire order finds every record below it complete.
    eventCount_.store(committed, std::memory_order_release);
}

std::size_t JackReceiver::ByteCount() const {
    const std::size_t count = EventCount();
    if (count == 0)
        return 0;
    // Events lie end to end in data_, so the end of the last record is the total: records of 3 and
    // 5 bytes have offsets 0 and 3, giving 8.
    return records_[count - 1].offset + records_[count - 1].size;
}

std::vector<ReceivedEvent> JackReceiver::Events() const {
    // The count is taken once and bounds the whole copy. Process writes at or beyond the published
    // count, so the records read here do not change meanwhile.
    const std::size_t count = EventCount();
    std::vector<ReceivedEvent> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Record& r = records_[i];
        events[i].bytes.assign(data_.begin() + r.offset, data_.begin() + r.offset + r.size);
        events[i].frameTime = r.frameTime;
        events[i].arrival = r.arrival;
    }
    return events;
}

std::vector<std::uint8_t> JackReceiver::AllBytes() const {
    const std::size_t bytes = ByteCount();
    return std::vector<std::uint8_t>(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(bytes));
}

std::vector<std::uint8_t> JackReceiver::BytesSince(std::size_t firstEvent) const {
    std::vector<std::uint8_t> bytes;
    for (const ReceivedEvent& event : EventsSince(firstEvent))
        bytes.insert(bytes.end(), event.bytes.begin(), event.bytes.end());
    return bytes;
}

std::vector<ReceivedEvent> JackReceiver::EventsSince(std::size_t firstEvent) const {
    std::vector<ReceivedEvent> events = Events();
    // The clamp turns an index past the end into an empty result instead of an invalid iterator.
    events.erase(events.begin(),
                 events.begin() + static_cast<std::ptrdiff_t>(std::min(firstEvent, events.size())));
    return events;
}

bool JackReceiver::WaitForBytes(std::size_t count, Milliseconds limit) const {
    // True means at least count bytes; more may have come by the time the caller looks.
    return WaitUntil([&] { return ByteCount() >= count; }, limit);
}

bool JackReceiver::WaitForServerGone(Milliseconds limit) const {
    return WaitUntil([&] { return ServerGone(); }, limit);
}

bool JackReceiver::WaitForEvents(std::size_t count, Milliseconds limit) const {
    return WaitUntil([&] { return EventCount() >= count; }, limit);
}

std::unique_ptr<JackStaller> JackStaller::Open(const std::string& serverName, std::string& error) {
    std::unique_ptr<JackStaller> staller(new JackStaller);
    jack_status_t status{};
    auto* client = OpenClient(serverName, UniqueName("zepo-staller"), &status);
    if (client == nullptr) {
        error =
            "staller client could not connect to " + serverName + " (status " + std::to_string(status) + ")";
        return nullptr;
    }
    staller->client_ = client;
    jack_set_process_callback(client, &JackStaller::OnProcess, staller.get());
    if (jack_activate(client) != 0) {
        error = "staller could not be activated";
        return nullptr;
    }
    return staller;
}

JackStaller::~JackStaller() {
    auto* client = static_cast<jack_client_t*>(client_);
    if (client == nullptr)
        return;
    jack_deactivate(client);
    jack_client_close(client);
}

void JackStaller::StallNextCycle(Milliseconds duration) {
    // Holds a single request, so a second call before the next cycle replaces the first. 50 ms is
    // stored as 50000, and 0 means no stall.
    stallMicroseconds_.store(std::chrono::duration_cast<std::chrono::microseconds>(duration).count(),
                             std::memory_order_release);
}

// Sleeping here is the point: it is what a client too slow for its cycle does.
int JackStaller::OnProcess(std::uint32_t, void* self) {
    auto* staller = static_cast<JackStaller*>(self);
    // Taking and clearing the request in one step makes it stall one cycle only, and a new request
    // made during the sleep is kept for a later cycle.
    const long long stall = staller->stallMicroseconds_.exchange(0, std::memory_order_acq_rel);
    if (stall > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(stall));
        // Counted after the sleep, so a raised count means that the stall is over.
        staller->stalls_.fetch_add(1, std::memory_order_release);
    }
    return 0;
}

std::unique_ptr<MidiDumpProcess> MidiDumpProcess::Start(const std::string& serverName,
                                                        const std::string& clientName, std::string& error) {
    std::unique_ptr<MidiDumpProcess> dump(new MidiDumpProcess);
    dump->clientName_ = clientName;
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children. One that inherited the write end would hold
    // the pipe open after the dump has ended.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "no pipe for jack_midi_dump";
        return nullptr;
    }
    dump->pid_ = Spawn({"jack_midi_dump", clientName},
                       {"JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_START_SERVER=1"}, fds[1], "/dev/null");
    // The parent's copy of the write end has to go, or ReadOutput would never see end of file and
    // the destructor's join would hang.
    close(fds[1]);
    dump->outputFd_ = fds[0];
    if (dump->pid_ < 0) {
        error = "jack_midi_dump could not be started";
        return nullptr;
    }
    // The thread uses the raw pointer for as long as it runs, which holds because the destructor
    // joins it. Returning null below goes through that destructor as well, so the child is ended
    // too.
    dump->reader_ = std::thread([d = dump.get()] { d->ReadOutput(); });
    if (!WaitForPort(serverName, dump->PortName(), Milliseconds(5000))) {
        error = "jack_midi_dump's port " + dump->PortName() + " did not appear";
        return nullptr;
    }
    return dump;
}

// The order matters: ending the child closes the pipe, that lets the reader finish, and only then
// may the descriptor it reads from be closed.
MidiDumpProcess::~MidiDumpProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        if (!Reap(pid_, Milliseconds(3000))) {
            kill(pid_, SIGKILL);
            Reap(pid_, Milliseconds(3000));
        }
    }
    if (reader_.joinable())
        reader_.join();  // the pipe closes when the process ends
    if (outputFd_ >= 0)
        close(outputFd_);
}

void MidiDumpProcess::ReadOutput() {
    char buffer[65536];
    for (ssize_t n; (n = read(outputFd_, buffer, sizeof buffer)) > 0;) {
        // Locked for the append and not during read(), so Events() does not have to wait while the
        // pipe is silent.
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::vector<std::uint8_t>> MidiDumpProcess::Events() const {
    std::lock_guard lock(mutex_);
    // Parses the whole text anew on each call, which is how a line that was incomplete last time
    // is picked up once its newline has come.
    return ParseMidiDumpOutput(output_);
}

std::vector<std::uint8_t> MidiDumpProcess::AllBytes() const {
    return Join(Events());
}

bool MidiDumpProcess::WaitForBytes(std::size_t count, Milliseconds limit) const {
    return WaitUntil([&] { return AllBytes().size() >= count; }, limit);
}

std::vector<std::vector<std::uint8_t>> MidiDumpProcess::EventsSince(std::size_t firstEvent, std::size_t bytes,
                                                                    Milliseconds limit) const {
    std::vector<std::vector<std::uint8_t>> events;
    // Each pass rebuilds events from scratch. The byte count covers only what follows firstEvent,
    // so earlier traffic does not satisfy the wait.
    const auto since = [&] {
        events = Events();
        events.erase(events.begin(),
                     events.begin() + static_cast<std::ptrdiff_t>(std::min(firstEvent, events.size())));
        return Join(events).size() >= bytes;
    };
    WaitUntil(since, limit);
    // One more look after the wait, to include what has come in since the last poll. On a timeout
    // the result is simply what there is, so the caller has to check its size.
    since();
    return events;
}

std::vector<std::vector<std::uint8_t>> ParseMidiDumpOutput(const std::string& text) {
    std::vector<std::vector<std::uint8_t>> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline reaches end of file only on a last line without a newline. Parsing it could cut
        // an event short, for example 90 3c without its third byte.
        if (lines.eof())
            break;  // a line still being written
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream tokens(line.substr(colon + 1));
        std::vector<std::uint8_t> event;
        // Stops at the first token that is not two hex digits: "1024: 90 3c 7f note on" gives the
        // bytes 90 3c 7f and drops the description. A line without bytes after the colon adds no
        // event.
        for (std::string token; tokens >> token && IsHexByte(token);) {
            event.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
        }
        if (!event.empty())
            events.push_back(std::move(event));
    }
    return events;
}

}  // namespace zepo::test
