// Feeds what is written to a standard stream into the log line by line, and still passes it on.
#pragma once

#include <QString>

#include <iosfwd>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Sink: callable with one const QString& line (OrraStreamSink in the program).
//
// A line ends only at a single line-break character (std::endl, put('\n')); a block of characters never
// ends one, even when it holds line breaks. The library writes to standard output from its own threads,
// so writers are serialised and each thread collects its own line: lines of two threads never mix.
template <typename Sink> class TeeStreamBuf : public std::streambuf {
public:
    TeeStreamBuf(std::ostream& stream, Sink sink) : m_stream(stream), m_sink(std::move(sink)) {
        m_previous = m_stream.rdbuf(this);
    }

    ~TeeStreamBuf() override {
        m_stream.rdbuf(m_previous);
        std::vector<std::string> unfinished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& entry : m_lines) {
                if (!entry.second.empty())
                    unfinished.push_back(std::move(entry.second));
            }
            m_lines.clear();
        }
        for (const std::string& line : unfinished)
            m_sink(QString::fromLocal8Bit(line.data(), int(line.size())));
    }

    TeeStreamBuf(const TeeStreamBuf&) = delete;
    TeeStreamBuf& operator=(const TeeStreamBuf&) = delete;

protected:
    int_type overflow(int_type c) override {
        std::string finished;
        bool lineEnded = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const bool eof = traits_type::eq_int_type(c, traits_type::eof());
            if (m_previous) {
                if (!eof)
                    m_previous->sputc(traits_type::to_char_type(c));
                m_previous->pubsync();
            }
            std::string& line = m_lines[std::this_thread::get_id()];
            if (eof || traits_type::to_char_type(c) == '\n') {
                lineEnded = !eof || !line.empty();
                finished.swap(line);
                m_lines.erase(std::this_thread::get_id());
            } else {
                line.push_back(traits_type::to_char_type(c));
            }
        }
        // The sink logs, and logging takes the log's own lock: never while holding this one.
        if (lineEnded)
            m_sink(QString::fromLocal8Bit(finished.data(), int(finished.size())));
        // The log keeps the text even when the console is gone (a program started without a terminal),
        // so the stream stays usable.
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_previous)
            m_previous->sputn(s, n);
        m_lines[std::this_thread::get_id()].append(s, std::size_t(n));
        return n;
    }

    int sync() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_previous)
            m_previous->pubsync();
        return 0;
    }

private:
    std::ostream& m_stream;
    Sink m_sink;
    std::streambuf* m_previous = nullptr;
    std::mutex m_mutex;
    std::unordered_map<std::thread::id, std::string> m_lines;
};
