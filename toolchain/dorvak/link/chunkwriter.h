// Text made in chunks on several threads and written strictly in order:
// the output and the map each have a line for every word, and their lines
// are made by ranges of words at once, each range into a buffer of its own,
// while the writing thread hands the buffers on in order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "linkstate.h"
#include "taskgroup.h"

namespace dorasm::link {

// The text of one chunk, kept whole until written; its buffer is reused
// for the chunks after it.  Each is a cache line of its own: the threads
// that make the chunks change their sinks' ends at every line.
class alignas(64) ChunkText final : public TextSink {
public:
    ChunkText() : TextSink(Keeping{}, kFirstSize) {}
    std::string_view text() const { return kept(); }
    void clear() { dropKept(); }

private:
    bool write(std::string_view) override { return true; }  // (never called: the text is kept)
    static constexpr size_t kFirstSize = size_t(128) << 10;
};

// The order of the chunks among the threads that make them and the one
// that writes them: a chunk is taken only while its buffer (one of `held`,
// by its number) is free, that is once the chunk `held` before it is
// written.  A thread whose chunk fails ends the work of all: no chunk is
// taken after it, and the writing thread stops and raises the failure.
class ChunkOrder {
public:
    ChunkOrder(size_t count, size_t held) : count_(count), held_(held), made_(held, false) {}
    static constexpr size_t kNone = SIZE_MAX;
    // For a thread that only makes chunks: the next to make, waiting for
    // its buffer; kNone once every chunk is taken.
    size_t take();
    // For the writing thread, which also makes chunks while the next to
    // write is not yet made.
    enum Step { Write, Make, Finished };
    Step next(size_t& chunk);
    void made(size_t chunk);
    // The chunk next in order is written and its buffer free.
    void written();
    // No more chunks are taken (the writing thread stops early).
    void stop();
    // A chunk could not be made: no more are taken, and the writing thread
    // finishes at its next step.
    void fail(std::exception_ptr error);
    // Raises the first failure, if any.
    void rethrowFailure();

private:
    bool mayTake() const { return taken_ < count_ && taken_ < written_ + held_; }
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t count_, held_, taken_ = 0, written_ = 0;
    std::vector<bool> made_;  // by buffer
    std::exception_ptr failure_;
};

// Makes chunks 0 to count - 1 and appends their texts to `out` in order,
// on `threads` threads: this one and helpers handed to `group`.  Every
// thread that makes chunks has a maker of its own, made on that thread by
// makeMaker() and called as maker(chunk, sink), so that what a maker keeps
// from chunk to chunk (tables of texts made) is its own; a chunk's text
// must not depend on the chunks before it.  With one thread the chunks are
// made in line, straight into `out`; where the group has fewer threads
// free than asked for, those there are (this one among them) share the
// work.  What a maker throws on any thread comes out of here, once every
// thread has stopped (`out` then holds the chunks written before it).
template <class MakeMaker>
void WriteChunksInOrder(TaskGroup& group, size_t count, unsigned threads, TextSink& out, MakeMaker&& makeMaker) {
    threads = unsigned(std::min<size_t>(threads, count));
    if (threads <= 1) {
        auto maker = makeMaker();
        for (size_t chunk = 0; chunk < count; ++chunk)
            maker(chunk, out);
        return;
    }
    // Two buffers to a thread: one being made, one made and waiting to be
    // written (never more than there are chunks).
    const size_t held = std::min(count, size_t(threads) * 2);
    std::vector<ChunkText> texts(held);
    ChunkOrder order(count, held);
    TaskGroup::Tasks helpers(group);
    // However this ends, no chunk is taken after it (a helper that starts
    // late then ends at once), before the helpers are waited for.
    struct StopFirst {
        ChunkOrder& order;
        ~StopFirst() { order.stop(); }
    } stopFirst{order};
    for (unsigned i = 1; i < threads; ++i)
        helpers.run([&] {
            try {
                size_t chunk = order.take();
                if (chunk == ChunkOrder::kNone)
                    return;
                auto maker = makeMaker();
                do {
                    maker(chunk, texts[chunk % held]);
                    order.made(chunk);
                } while ((chunk = order.take()) != ChunkOrder::kNone);
            } catch (...) {
                order.fail(std::current_exception());
            }
        });
    auto maker = makeMaker();
    size_t chunk = 0;
    for (ChunkOrder::Step step; (step = order.next(chunk)) != ChunkOrder::Finished;) {
        ChunkText& text = texts[chunk % held];
        if (step == ChunkOrder::Make) {
            maker(chunk, text);
            order.made(chunk);
        } else {
            out.append(text.text());
            text.clear();
            order.written();
        }
    }
    order.stop();
    helpers.wait();
    order.rethrowFailure();
}

// The same on a group of its own, of threads - 1 helpers.
template <class MakeMaker>
void WriteChunksInOrder(size_t count, unsigned threads, TextSink& out, MakeMaker&& makeMaker) {
    TaskGroup group(threads > 1 ? threads - 1 : 0);
    WriteChunksInOrder(group, count, threads, out, std::forward<MakeMaker>(makeMaker));
}

// The same as a writer's plan says: on the run's group, or on one of its
// own where the plan names none.
template <class MakeMaker>
void WriteChunksInOrder(const ChunkPlan& plan, size_t count, TextSink& out, MakeMaker&& makeMaker) {
    if (plan.tasks)
        WriteChunksInOrder(*plan.tasks, count, plan.threads, out, std::forward<MakeMaker>(makeMaker));
    else
        WriteChunksInOrder(count, plan.threads, out, std::forward<MakeMaker>(makeMaker));
}

// A place among runs of items: the run's number and an item of it.
struct RunPlace {
    size_t run;
    uint32_t item;
};

// Places that cut `count` runs (runAt(r) the r-th) into chunks of `items`
// items each: the first at the first item, the last past the last run.
template <class RunAt>
std::vector<RunPlace> CutRuns(size_t count, RunAt&& runAt, uint32_t items) {
    std::vector<RunPlace> cuts{{0, count ? runAt(0).first : 0}};
    uint32_t inChunk = 0;
    for (size_t r = 0; r < count; ++r) {
        const Run& run = runAt(r);
        uint32_t i = run.first;
        while (run.last - i > items - inChunk) {
            i += items - inChunk;
            cuts.push_back({r, i});
            inChunk = 0;
        }
        inChunk += run.last - i;
    }
    cuts.push_back({count, 0});
    return cuts;
}

// Calls visit(run, i) for every item from one place up to another.
template <class RunAt, class Visit>
void ForEachBetween(RunPlace from, RunPlace to, size_t count, RunAt&& runAt, Visit&& visit) {
    for (size_t r = from.run; r <= to.run && r < count; ++r) {
        const Run& run = runAt(r);
        const uint32_t last = r == to.run ? to.item : run.last;
        for (uint32_t i = r == from.run ? from.item : run.first; i < last; ++i)
            visit(run, i);
    }
}

// Places that cut a linked segment's runs into chunks of `items` items each.
inline std::vector<RunPlace> CutSegment(const LinkedSegment& segment, uint32_t items) {
    return CutRuns(
        segment.runs.size(), [&](size_t r) -> const Run& { return segment.runs[r]; }, items);
}

// Calls fn(item, run) for every placed item of a segment from one place up
// to another, as LinkedSegment::forEach does for them all.
template <class Fn>
void ForEachItemBetween(const LinkedSegment& segment, RunPlace from, RunPlace to, Fn&& fn) {
    ForEachBetween(
        from, to, segment.runs.size(), [&](size_t r) -> const Run& { return segment.runs[r]; },
        [&](const Run& run, uint32_t i) {
            const Item item = run.segment->items[i];
            if (item.kind() != Item::Block)
                fn(item, run);
        });
}

}  // namespace dorasm::link
