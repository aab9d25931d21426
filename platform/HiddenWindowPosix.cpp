// Hidden windows where the platform has none: a process-wide queue dispatched on the main
// thread.
#include "platform/HiddenWindow.h"

#include <atomic>
#include <deque>
#include <thread>

namespace {

// ---- Windows: a table touched only by the main thread. A handle carries the slot's index
// and generation, so a stale handle never reaches a window that reused the slot.

struct WindowSlot {
    TWndMethod method;
    std::uint32_t generation = 0;
    bool live = false;
};

std::deque<WindowSlot> g_windows;  // deque: slots never move while a method runs
std::deque<std::size_t> g_freeSlots;

HWND MakeHandle(std::size_t index, std::uint32_t generation) {
    auto value = (static_cast<std::uintptr_t>(generation & 0xFFFF) << 16) | (index + 1);
    return reinterpret_cast<HWND>(value);
}

WindowSlot* FindWindow(HWND wnd) {
    auto value = reinterpret_cast<std::uintptr_t>(wnd);
    std::size_t index = (value & 0xFFFF);
    if (index == 0 || index > g_windows.size()) return nullptr;
    WindowSlot& slot = g_windows[index - 1];
    if (!slot.live || (slot.generation & 0xFFFF) != ((value >> 16) & 0xFFFF)) return nullptr;
    return &slot;
}

// ---- The posted-message queue: a bounded multi-producer ring with a sequence number per
// cell (each cell says whether it is free for the producer of ticket n or full for the
// consumer of ticket n). Posting threads may be several drivers' threads; the consumer is
// the main thread. `pending` gates producers to kMaxPostedMessages, fewer than the cells,
// so a producer that passes the gate always finds its cell free.

constexpr std::size_t kCells = 16384;
static_assert(kCells > kMaxPostedMessages && (kCells & (kCells - 1)) == 0);

struct Cell {
    std::atomic<std::size_t> sequence;
    HWND wnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

struct Queue {
    Queue() {
        for (std::size_t i = 0; i < kCells; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    Cell cells[kCells];
    alignas(64) std::atomic<std::size_t> enqueuePos{0};
    alignas(64) std::size_t dequeuePos = 0;  // main thread only
    alignas(64) std::atomic<std::size_t> pending{0};
    alignas(64) std::atomic<TWakeUpHook> wakeHook{nullptr};
    std::atomic<void*> wakeContext{nullptr};
};

Queue& TheQueue() {
    static Queue* queue = new Queue;  // lives to the end of the process: drivers may post late
    return *queue;
}

// Takes the oldest message, if it has been fully written.
bool Dequeue(Queue& q, Cell& out) {
    Cell& cell = q.cells[q.dequeuePos & (kCells - 1)];
    std::size_t seq = cell.sequence.load(std::memory_order_acquire);
    if (seq != q.dequeuePos + 1) return false;
    out.wnd = cell.wnd;
    out.msg = cell.msg;
    out.wParam = cell.wParam;
    out.lParam = cell.lParam;
    cell.sequence.store(q.dequeuePos + kCells, std::memory_order_release);
    ++q.dequeuePos;
    return true;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
    std::size_t index;
    if (!g_freeSlots.empty()) {
        index = g_freeSlots.front();
        g_freeSlots.pop_front();
    } else {
        index = g_windows.size();
        g_windows.emplace_back();
    }
    WindowSlot& slot = g_windows[index];
    slot.method = std::move(method);
    slot.live = true;
    return MakeHandle(index, slot.generation);
}

void DeallocateHWnd(HWND wnd) {
    WindowSlot* slot = FindWindow(wnd);
    if (!slot) return;
    slot->live = false;
    slot->method = nullptr;
    ++slot->generation;
    g_freeSlots.push_back(static_cast<std::size_t>(slot - &g_windows[0]));
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Queue& q = TheQueue();
    // A refused post must leave `pending` untouched. Were it counted even for a moment, a post
    // that made the queue non-empty meanwhile would see a count above zero and wake nobody,
    // and as the wake-up comes only with that first message, the queue would never be
    // drained again.
    std::size_t before = q.pending.load(std::memory_order_acquire);
    do {
        if (before >= kMaxPostedMessages) return FALSE;
    } while (!q.pending.compare_exchange_weak(before, before + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire));
    std::size_t pos = q.enqueuePos.fetch_add(1, std::memory_order_relaxed);
    Cell& cell = q.cells[pos & (kCells - 1)];
    // The gate keeps producers within kMaxPostedMessages of the consumer, so this wait only
    // ever spins while the consumer is between reading a cell and releasing it.
    while (cell.sequence.load(std::memory_order_acquire) != pos) std::this_thread::yield();
    cell.wnd = hWnd;
    cell.msg = Msg;
    cell.wParam = wParam;
    cell.lParam = lParam;
    cell.sequence.store(pos + 1, std::memory_order_release);
    if (before == 0 || before + 1 == kBacklogWake) {
        TWakeUpHook hook = q.wakeHook.load(std::memory_order_acquire);
        if (hook) hook(q.wakeContext.load(std::memory_order_acquire), false);
    }
    return TRUE;
}

void HurryMessages() {
    Queue& q = TheQueue();
    TWakeUpHook hook = q.wakeHook.load(std::memory_order_acquire);
    if (hook) hook(q.wakeContext.load(std::memory_order_acquire), true);
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    WindowSlot* slot = FindWindow(hWnd);
    if (!slot || !slot->method) return 0;
    TMessage message{Msg, wParam, lParam, 0};
    TWndMethod method = slot->method;  // the window may go away inside its own method
    method(message);
    return message.Result;
}

bool ProcessMessages(std::chrono::nanoseconds timeSlice) {
    Queue& q = TheQueue();
    const bool timed = timeSlice != std::chrono::nanoseconds::max();
    const auto deadline = timed ? std::chrono::steady_clock::now() + timeSlice
                                : std::chrono::steady_clock::time_point::max();
    for (unsigned n = 1;; ++n) {
        Cell message;
        if (!Dequeue(q, message)) {
            // A producer that has passed the gate but not finished writing its cell is
            // counted in `pending` and did not wake us: wait for it rather than strand it.
            if (q.pending.load(std::memory_order_acquire) == 0) return false;
            std::this_thread::yield();
            continue;
        }
        q.pending.fetch_sub(1, std::memory_order_acq_rel);
        SendMessageW(message.wnd, message.msg, message.wParam, message.lParam);
        if (timed && n % 32 == 0 && std::chrono::steady_clock::now() >= deadline)
            return q.pending.load(std::memory_order_acquire) != 0;
    }
}

std::size_t PendingMessages() { return TheQueue().pending.load(std::memory_order_acquire); }

void SetMessageWakeUp(TWakeUpHook hook, void* context) {
    Queue& q = TheQueue();
    q.wakeContext.store(context, std::memory_order_release);
    q.wakeHook.store(hook, std::memory_order_release);
}

// The GUI loop dispatches through ProcessMessages here, so errors come out of it.
void SetMethodErrorHook(TMethodErrorHook, void*) {}
