#include "platform/backends/alsa/AlsaPorts.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/backends/alsa/AlsaSequencer.h"
#include "platform/backends/shared/MidiMessages.h"

namespace traqueta {

namespace {

using SteadyClock = std::chrono::steady_clock;
using midi_messages::ShortMessageLength;

constexpr std::chrono::milliseconds kSendWait{200};
// Room for many events in one read (and for the largest chunk of a system-exclusive message).
constexpr std::size_t kInputBuffer = 64 * 1024;
constexpr int kOutputPool = 2000;
constexpr std::chrono::milliseconds kClockSlack{20};
// The reader's real-time priority: low among real-time threads (an audio server's run far
// above it), above every ordinary one.
constexpr int kReaderPriority = 5;

snd_seq_t* OpenClient(const std::string& clientName) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
    snd_seq_set_client_name(seq, clientName.c_str());
    return seq;
}

// The queue's clock advances in ticks of its timer: the system timer's are 4 ms on a kernel
// of 250 Hz, the high-resolution timer's 1 ms (the queue's default rate). Kept as it is where
// that timer is not there.
void UseHighResolutionTimer(snd_seq_t* seq, int queue) {
    snd_seq_queue_timer_t* timer;
    snd_timer_id_t* id;
    snd_seq_queue_timer_alloca(&timer);
    snd_timer_id_alloca(&id);
    if (snd_seq_get_queue_timer(seq, queue, timer) < 0) return;
    snd_timer_id_set_class(id, SND_TIMER_CLASS_GLOBAL);
    snd_timer_id_set_sclass(id, SND_TIMER_SCLASS_NONE);
    snd_timer_id_set_card(id, -1);
    snd_timer_id_set_device(id, SND_TIMER_GLOBAL_HRTIMER);
    snd_timer_id_set_subdevice(id, 0);
    snd_seq_queue_timer_set_type(timer, SND_SEQ_TIMER_ALSA);
    snd_seq_queue_timer_set_id(timer, id);
    static_cast<void>(snd_seq_set_queue_timer(seq, queue, timer));
}

}  // namespace

// ---- input

std::shared_ptr<AlsaInputPort> AlsaInputPort::Make(const std::string& clientName) {
    std::shared_ptr<AlsaInputPort> port(new AlsaInputPort());
    if (!port->Open(clientName)) return nullptr;
    return port;
}

bool AlsaInputPort::Open(const std::string& clientName) {
    clientName_ = clientName;
    seq_ = OpenClient(clientName);
    if (seq_ == nullptr) return false;
    // Refused only by an old kernel with a lower bound: the default pool then stays.
    static_cast<void>(snd_seq_set_client_pool_input(seq_, kInputPool));
    static_cast<void>(snd_seq_set_input_buffer_size(seq_, kInputBuffer));
    port_ =
        snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    queue_ = snd_seq_alloc_named_queue(seq_, "in");
    if (port_ < 0 || queue_ < 0 || snd_midi_event_new(16, &decoder_) < 0) return false;
    snd_midi_event_no_status(decoder_, 1);  // every message with its status byte
    UseHighResolutionTimer(seq_, queue_);
    // The sequencer's announcements tell when a port appears: the source's, if it went away and
    // came back under the same name, is subscribed again (see Run).
    static_cast<void>(
        snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE));
    if (snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0)
        return false;
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) return false;
    reader_ = std::thread([this] { Run(); });
    // Woken at once when events come, ahead of ordinary threads: a burst from a kernel client
    // (a virmidi cable fed at memory speed) fills the pool in a few milliseconds, and what the
    // sequencer cannot hold it drops without a count. Where real-time scheduling is not
    // allowed the reader stays an ordinary thread.
    sched_param param{};
    param.sched_priority = kReaderPriority;
    static_cast<void>(pthread_setschedparam(reader_.native_handle(), SCHED_FIFO, &param));
    return true;
}

AlsaInputPort::~AlsaInputPort() {
    Stop();
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        static_cast<void>(write(wake_, &one, sizeof one));
        reader_.join();
    }
    if (wake_ >= 0) close(wake_);
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
}

MMRESULT AlsaInputPort::Connect(const std::string& source, const InputBinding& binding) {
    Disconnect();
    const auto address = FindAlsaPort(seq_, kAlsaReadable, clientName_, source);
    // The port may also have gone between the look-up and the subscription.
    if (!address || !Subscribe(*address)) return MMSYSERR_BADDEVICEID;
    sourceName_ = source;
    connected_ = true;
    Bind(binding);
    return MMSYSERR_NOERROR;
}

bool AlsaInputPort::Subscribe(const snd_seq_addr_t& source) {
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t ours{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                              static_cast<unsigned char>(port_)};
    snd_seq_port_subscribe_set_sender(subscription, &source);
    snd_seq_port_subscribe_set_dest(subscription, &ours);
    snd_seq_port_subscribe_set_queue(subscription, queue_);
    snd_seq_port_subscribe_set_time_update(subscription, 1);
    snd_seq_port_subscribe_set_time_real(subscription, 1);
    if (snd_seq_subscribe_port(seq_, subscription) < 0) return false;
    source_ = source;
    return true;
}

bool AlsaInputPort::IsSource(const snd_seq_addr_t& address) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_client_info(seq_, address.client, client) < 0 ||
        snd_seq_get_any_port_info(seq_, address.client, address.port, port) < 0)
        return false;
    if ((snd_seq_port_info_get_capability(port) & kAlsaReadable) != kAlsaReadable) return false;
    // The name as AlsaSequencer gives it, written on the stack: the reader allocates nothing.
    char name[256];
    const int n =
        std::snprintf(name, sizeof name, "%s:%s %d:%d", snd_seq_client_info_get_name(client),
                      snd_seq_port_info_get_name(port), address.client, address.port);
    return n > 0 && static_cast<std::size_t>(n) < sizeof name && sourceName_ == name;
}

bool AlsaInputPort::Subscribed() {
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t ours{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                              static_cast<unsigned char>(port_)};
    snd_seq_port_subscribe_set_sender(subscription, &source_);
    snd_seq_port_subscribe_set_dest(subscription, &ours);
    return snd_seq_get_port_subscription(seq_, subscription) == 0;
}

void AlsaInputPort::Disconnect() {
    Stop();
    if (!connected_) return;
    connected_ = false;
    // Undone by the sequencer itself when the source is gone.
    static_cast<void>(snd_seq_disconnect_from(seq_, port_, source_.client, source_.port));
}

void AlsaInputPort::AwaitConnection() {
    // The subscription carries data as soon as it is made; what is left is the clock. The
    // queue's time is read between two readings of ours, and the tightest of a few tries is
    // kept: a thread put off between the readings would shift every stamp.
    lastStamp_ = 0;
    // The source went away and came back while input was stopped (its announcement was read
    // and dropped then): subscribed again, if it is there under its name now.
    if (connected_ && !Subscribed()) {
        if (const auto again = FindAlsaPort(seq_, kAlsaReadable, clientName_, sourceName_))
            static_cast<void>(Subscribe(*again));
    }
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    SteadyClock::duration best = SteadyClock::duration::max();
    queueZero_ = SteadyClock::now();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const SteadyClock::time_point before = SteadyClock::now();
        if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return;
        const SteadyClock::time_point after = SteadyClock::now();
        if (after - before >= best) continue;
        best = after - before;
        const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
        queueZero_ = before + best / 2 - std::chrono::seconds(t->tv_sec) -
                     std::chrono::nanoseconds(t->tv_nsec);
        if (best < std::chrono::microseconds(50)) break;
    }
}

// The reader thread: for the port's whole life.
void AlsaInputPort::Run() {
    pollfd fds[8];
    const int count = snd_seq_poll_descriptors(seq_, fds, 7, POLLIN);
    fds[count] = {wake_, POLLIN, 0};
    for (;;) {
        if (poll(fds, static_cast<nfds_t>(count + 1), -1) < 0 && errno != EINTR) return;
        if (fds[count].revents != 0) return;
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int r = snd_seq_event_input(seq_, &event);
            if (r == -ENOSPC) {
                // Events were dropped before we read them; the sequencer does not say how many.
                if (Enter()) {
                    ReceiveGap(Elapsed());
                    Leave();
                }
                continue;
            }
            if (r < 0) break;  // -EAGAIN: nothing more for now
            if (event != nullptr) Take(*event);
        }
    }
}

void AlsaInputPort::Take(const snd_seq_event_t& event) {
    if (!Enter()) return;  // stopped: dropped
    if (event.source.client == SND_SEQ_CLIENT_SYSTEM) {
        // A port appeared: our source back under its name (a program that restarted, quicker
        // than anyone polls the port list). The sequencer ended our subscription when it went.
        if (event.type == SND_SEQ_EVENT_PORT_START && connected_ && IsSource(event.data.addr))
            static_cast<void>(Subscribe(event.data.addr));
        Leave();
        return;
    }
    if (event.source.client != source_.client || event.source.port != source_.port) {
        Leave();
        return;
    }
    DWORD stamp;
    if (event.queue == queue_ && snd_seq_ev_is_real(&event)) {
        const auto at = queueZero_ + std::chrono::seconds(event.time.time.tv_sec) +
                        std::chrono::nanoseconds(event.time.time.tv_nsec);
        const auto moment = std::chrono::time_point_cast<SteadyClock::duration>(at);
        // The queue's clock moves in ticks of its timer, and a tick may come late on a busy
        // machine: a stamp up to 20 ms before the start counts as the start; an earlier one
        // was sent before it (and what came while stopped was dropped as it was read).
        if (const std::optional<DWORD> since = ElapsedAt(moment)) {
            stamp = *since;
        } else if (ElapsedAt(moment + kClockSlack)) {
            stamp = 0;
        } else {
            Leave();
            return;
        }
    } else {
        stamp = Elapsed();
    }
    // The queue's clock may step back a little when its timer's tick comes late (it runs on
    // between ticks by the system clock, then the tick sets it): stamps never go backwards.
    stamp = std::max(stamp, lastStamp_);
    lastStamp_ = stamp;
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        Receive(static_cast<const std::uint8_t*>(event.data.ext.ptr), event.data.ext.len, stamp);
    } else {
        std::uint8_t bytes[16];
        const long size = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &event);
        // One event may stand for several messages (a 14-bit controller): each on its own.
        for (long at = 0; at < size;) {
            const long length = ShortMessageLength(bytes[at]);
            if (length == 0 || at + length > size) {
                Receive(bytes + at, static_cast<std::size_t>(size - at), stamp);
                break;
            }
            Receive(bytes + at, static_cast<std::size_t>(length), stamp);
            at += length;
        }
    }
    Leave();
}

// ---- output

std::shared_ptr<AlsaOutputPort> AlsaOutputPort::Make(const std::string& clientName) {
    std::shared_ptr<AlsaOutputPort> port(new AlsaOutputPort());
    if (!port->Open(clientName)) return nullptr;
    return port;
}

bool AlsaOutputPort::Open(const std::string& clientName) {
    clientName_ = clientName;
    seq_ = OpenClient(clientName);
    if (seq_ == nullptr) return false;
    static_cast<void>(snd_seq_set_client_pool_output(seq_, kOutputPool));
    port_ =
        snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    return port_ >= 0 && snd_midi_event_new(16, &encoder_) >= 0;
}

AlsaOutputPort::~AlsaOutputPort() {
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
}

MMRESULT AlsaOutputPort::Connect(const std::string& destination) {
    Disconnect();
    const auto address = FindAlsaPort(seq_, kAlsaWritable, clientName_, destination);
    if (!address) return MMSYSERR_BADDEVICEID;
    if (snd_seq_connect_to(seq_, port_, address->client, address->port) < 0)
        return MMSYSERR_BADDEVICEID;
    destination_ = *address;
    destinationName_ = destination;
    connected_ = true;
    return MMSYSERR_NOERROR;
}

void AlsaOutputPort::KeepConnected() {
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t ours{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                              static_cast<unsigned char>(port_)};
    snd_seq_port_subscribe_set_sender(subscription, &ours);
    snd_seq_port_subscribe_set_dest(subscription, &destination_);
    if (snd_seq_get_port_subscription(seq_, subscription) == 0) return;
    // Gone, and perhaps back under its name (a program that restarted between two polls of the
    // list): connected again. If it is not there, the list will say so.
    const auto again = FindAlsaPort(seq_, kAlsaWritable, clientName_, destinationName_);
    if (again && snd_seq_connect_to(seq_, port_, again->client, again->port) == 0)
        destination_ = *again;
}

void AlsaOutputPort::Disconnect() {
    if (!connected_) return;
    connected_ = false;
    static_cast<void>(snd_seq_disconnect_to(seq_, port_, destination_.client, destination_.port));
}

MidiOutputPort::SendResult AlsaOutputPort::Send(const std::uint8_t* bytes, std::size_t size) {
    if (size > kMaxMessage) return SendResult::kTooLong;
    if (size == 0) return SendResult::kSent;
    // The sequencer ends the connection when the destination goes and never makes it again; a
    // send with no connection reaches no one and says nothing. One query per send.
    if (connected_) KeepConnected();
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    bool encoded = false;
    if (bytes[0] != 0xF0 && ShortMessageLength(bytes[0]) == size) {
        snd_midi_event_reset_encode(encoder_);
        encoded = snd_midi_event_encode(encoder_, bytes, static_cast<long>(size), &event) ==
                      static_cast<long>(size) &&
                  event.type != SND_SEQ_EVENT_NONE;
    }
    if (!encoded) {
        // A system-exclusive message or a piece of one, or bytes with no event of their own
        // (undefined status bytes): carried as they are.
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_sysex(&event, static_cast<unsigned>(size), const_cast<std::uint8_t*>(bytes));
    }
    snd_seq_ev_set_source(&event, port_);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    const auto deadline = SteadyClock::now() + kSendWait;
    for (;;) {
        const int r = snd_seq_event_output_direct(seq_, &event);
        if (r >= 0) return SendResult::kSent;
        if (r != -EAGAIN) return r == -ENOMEM ? SendResult::kTooLong : SendResult::kGone;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return SendResult::kBusy;
        pollfd fds[4];
        const int count = snd_seq_poll_descriptors(seq_, fds, 4, POLLOUT);
        poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    }
}

}  // namespace traqueta
