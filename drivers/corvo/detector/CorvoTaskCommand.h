// CorvoTaskCommand: the client command whose task the Corvo machine runs
// (CurrentCommand, 0 for none) and whether that task has already reported
// its end. A task that fails may keep its command current until the next
// task replaces it; the mark keeps an action that reports "the running
// task" as cancelled from reporting such a task a second time.
//
// Its load, store, exchange and compare_exchange_strong read and write the
// command as a std::atomic<int32_t> would; a new command is never ended.
// Ownership: a member of CorvoSharedState. Threads: any; the command and
// its mark change together, in one atomic word.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvo {

class CorvoTaskCommand {
public:
    int32_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept
    {
        return CommandOf(m_word.load(order));
    }
    void store(int32_t command, std::memory_order order = std::memory_order_seq_cst) noexcept
    {
        m_word.store(WordOf(command), order);
    }
    int32_t exchange(int32_t command, std::memory_order order = std::memory_order_seq_cst) noexcept
    {
        return CommandOf(m_word.exchange(WordOf(command), order));
    }
    bool compare_exchange_strong(int32_t& expected, int32_t desired,
                                 std::memory_order order = std::memory_order_seq_cst) noexcept
    {
        uint64_t word = m_word.load(std::memory_order_relaxed);
        while (CommandOf(word) == expected)
            if (m_word.compare_exchange_weak(word, WordOf(desired), order, std::memory_order_relaxed)) return true;
        expected = CommandOf(word);
        return false;
    }

    /// Marks the task of `command` ended when `command` (nonzero) is the
    /// current one; otherwise nothing changes.
    void MarkEnded(int32_t command) noexcept
    {
        if (command == 0) return;
        uint64_t word = m_word.load(std::memory_order_relaxed);
        while (CommandOf(word) == command && (word & kEnded) == 0)
            if (m_word.compare_exchange_weak(word, word | kEnded, std::memory_order_relaxed)) return;
    }
    /// Sets the command to 0 and returns the one whose task had not ended
    /// yet: 0 when none was current or its task had reported its end.
    int32_t TakeRunning(std::memory_order order = std::memory_order_seq_cst) noexcept
    {
        const uint64_t word = m_word.exchange(0, order);
        return (word & kEnded) != 0 ? 0 : CommandOf(word);
    }

private:
    static constexpr uint64_t kEnded = uint64_t{1} << 32;
    static uint64_t WordOf(int32_t command) noexcept { return static_cast<uint32_t>(command); }
    static int32_t CommandOf(uint64_t word) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(word)); }

    std::atomic<uint64_t> m_word{0};
};

} // namespace corvo
