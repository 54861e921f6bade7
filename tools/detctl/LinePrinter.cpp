/*
 * Passes lines from the calling threads to one writer thread through a queue. The writer swaps out
 * the whole queue and writes that batch without the lock, so callers can append meanwhile. One
 * condition variable serves both directions: it wakes the writer for new lines and Flush when a
 * batch is done.
 */
#include "tools/detctl/LinePrinter.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

/// The most bytes of lines waiting for stdout.
constexpr size_t kMaxQueuedBytes = size_t{64} << 20;

class LinePrinter {
public:
    // The writer returns only once the queue is empty, so lines queued before the stop are still
    // written before the join.
    ~LinePrinter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

    void Print(const std::string& line, bool error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The 1 is for the line end. Error lines pass the bound, but their bytes count and can
        // push out later stdout lines.
        if (!error && m_queuedBytes + line.size() + 1 > kMaxQueuedBytes) {
            ++m_dropped;
            return;
        }
        // The new thread blocks on m_mutex until this line is queued.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Write(); });
        m_queuedBytes += line.size() + 1;
        m_lines.push_back(Line{line + "\n", error});
        m_changed.notify_all();
    }

    void Flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An empty queue is not enough: the batch swapped out of it may still be in writing.
        m_changed.wait(lock, [this] { return m_lines.empty() && !m_writing; });
        if (m_dropped != 0)
            std::fprintf(stderr, "detctl: %zu line(s) not printed: stdout took them too slowly\n", m_dropped);
        m_dropped = 0;
    }

private:
    void Write()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_lines.empty() || m_stop; });
            if (m_lines.empty()) return;
            std::deque<Line> batch;
            batch.swap(m_lines);
            m_writing = true;
            lock.unlock();
            for (const Line& line : batch) {
                // stderr is unbuffered: what stdout holds goes first.
                if (line.error) std::fflush(stdout);
                std::fwrite(line.text.data(), 1, line.text.size(), line.error ? stderr : stdout);
            }
            std::fflush(stdout);
            lock.lock();
            // Subtracted only after the write, so a batch stuck on a slow stdout still counts
            // against the bound.
            for (const Line& line : batch) m_queuedBytes -= line.text.size();
            m_writing = false;
            m_changed.notify_all();
        }
    }

    struct Line {
        std::string text; ///< with its line end
        bool error;       ///< for stderr
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Line> m_lines;
    size_t m_queuedBytes = 0;
    size_t m_dropped = 0;
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_thread; ///< started with the first line, joined at the process's end
};

LinePrinter& Printer()
{
    static LinePrinter printer;
    return printer;
}

} // namespace

void PrintLine(const std::string& line) { Printer().Print(line, false); }

void PrintError(const std::string& line) { Printer().Print(line, true); }

void FlushLines() { Printer().Flush(); }
