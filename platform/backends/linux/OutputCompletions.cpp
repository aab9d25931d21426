#include "platform/backends/linux/OutputCompletions.h"

#include <algorithm>
#include <chrono>

namespace traqueta {

OutputCompletions::~OutputCompletions() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void OutputCompletions::Post(const Block& block) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(block);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

std::vector<OutputCompletions::Block> OutputCompletions::Withdraw(const void* session) {
    std::unique_lock lock(mu_);
    // A callback of this very thread that resets or closes its own device must not wait for
    // itself.
    if (std::this_thread::get_id() != thread_.get_id())
        delivered_.wait(lock, [&] { return delivering_ != session; });
    std::vector<Block> taken;
    auto mine = [&](const Block& b) { return b.session == session; };
    std::copy_if(queue_.begin(), queue_.end(), std::back_inserter(taken), mine);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), mine), queue_.end());
    return taken;
}

void OutputCompletions::Complete(const Block& block) {
    block.header->dwFlags = (block.header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    block.callback(reinterpret_cast<HMIDI>(block.handle), MOM_DONE, block.instance,
                   reinterpret_cast<DWORD_PTR>(block.header), 0);
}

void OutputCompletions::Run() {
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // Not taken yet (a JACK period to come, or a server that stopped): looked at again
        // shortly, the block still in the queue for a reset or close to take back.
        const Block& next = queue_.front();
        if (next.port != nullptr && next.port->HandedOver() < next.ticket) {
            wake_.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        Block block = queue_.front();
        queue_.pop_front();
        delivering_ = block.session;
        lock.unlock();
        Complete(block);
        lock.lock();
        delivering_ = nullptr;
        delivered_.notify_all();
    }
}

}  // namespace traqueta
