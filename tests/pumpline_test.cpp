// The relay pump as a host uses it: records from initredir, filled in place,
// pumped one step at a time or without end on a thread of their own.
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <vector>

#include "testhost.h"

using namespace testhost;

// The 64-bit layout the header describes (the 32-bit one is pinned there).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(redir) == 152 && offsetof(redir, source) == 8 && offsetof(redir, sinkargs) == 16 &&
                  offsetof(redir, sourceargs) == 80 && offsetof(redir, splice) == 144,
              "64-bit relay record");
#endif

namespace {

using Args = std::array<int32_t, REDIR_ARGS>;

// Every call of a source or sink, in order: 'S' for a source, 'K' for a sink.
struct Call {
    char who;
    Args args;
    bool operator==(const Call &o) const { return who == o.who && args == o.args; }
};
void PrintTo(const Call &c, std::ostream *os) {
    *os << c.who << "(";
    for (int32_t a : c.args) *os << a << ",";
    *os << ")";
}
std::vector<Call> calls;
int32_t source_result = 0x5EED;
int32_t sink_result = 0x51C;

int32_t source16(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                 int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13, int32_t a14, int32_t a15) {
    calls.push_back({'S', {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15}});
    return source_result;
}

int32_t sink16(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
               int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13, int32_t a14, int32_t a15) {
    calls.push_back({'K', {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15}});
    return sink_result;
}

// Functions that declare fewer parameters, as a host may hand over.
int32_t source0() {
    calls.push_back({'S', {}});
    return source_result;
}
int32_t source3(int32_t a0, int32_t a1, int32_t a2) {
    calls.push_back({'S', {a0, a1, a2}});
    return source_result;
}
int32_t sink1(int32_t a0) {
    calls.push_back({'K', {a0}});
    return a0;
}
int32_t sink2(int32_t a0, int32_t a1) {
    calls.push_back({'K', {a0, a1}});
    return a0 - a1;
}
// Through void (*)(): the mismatch is the point, so no warning for it.
template <class F> pump_fn as_pump(F *f) { return reinterpret_cast<pump_fn>(reinterpret_cast<void (*)()>(f)); }

Args numbered(int32_t first) {
    Args a;
    for (int i = 0; i < REDIR_ARGS; ++i) a[i] = first + i;
    return a;
}

class PumpTest : public ::testing::Test, public ez80loader::PumplineExports {
protected:
    PumpTest() : plugin(pumpline_path()) {
        resolve_exports(*this, plugin);
        calls.clear();
        source_result = 0x5EED;
        sink_result = 0x51C;
    }
    ~PumpTest() override {
        for (redir *r : records) free(r);  // the host owns the records
    }
    redir *make(pump_fn sink, pump_fn source, int position) {
        redir *r = initredir(sink, source, position);
        if (r) records.push_back(r);
        return r;
    }
    // A record of the two sixteen-argument functions with numbered saved
    // arguments: sink 100.., source 200...
    redir *numbered_record(int position) {
        redir *r = make(sink16, source16, position);
        const Args sink = numbered(100), source = numbered(200);
        memcpy(r->sinkargs, sink.data(), sizeof r->sinkargs);
        memcpy(r->sourceargs, source.data(), sizeof r->sourceargs);
        return r;
    }

    Plugin plugin;

    std::vector<redir *> records;
};

struct SpliceCase {
    int position;
    int stored;    // the splice byte initredir keeps
    int replaced;  // sink argument number that gets the result, 0 for none
};

class SpliceTest : public PumpTest, public ::testing::WithParamInterface<SpliceCase> {};

TEST_P(SpliceTest, TheSourceRunsFirstAndItsResultReplacesOneSinkArgument) {
    const SpliceCase c = GetParam();
    redir *r = numbered_record(c.position);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.stored, r->splice);
    const redir saved = *r;

    EXPECT_EQ(sink_result, startredironce(r));
    Args sink = numbered(100);
    if (c.replaced) sink[c.replaced - 1] = source_result;
    const std::vector<Call> expected = {{'S', numbered(200)}, {'K', sink}};
    EXPECT_EQ(expected, calls);
    EXPECT_EQ(0, memcmp(&saved, r, sizeof saved)) << "a step changed the record";
}

INSTANTIATE_TEST_SUITE_P(Positions, SpliceTest,
                         ::testing::Values(SpliceCase{1, 1, 1}, SpliceCase{2, 2, 2}, SpliceCase{9, 9, 9},
                                           SpliceCase{15, 15, 15}, SpliceCase{16, 16, 16}, SpliceCase{0, 0, 0},
                                           SpliceCase{17, 17, 0}, SpliceCase{255, 255, 0}, SpliceCase{257, 1, 1},
                                           SpliceCase{0x110, 16, 16}, SpliceCase{-1, 255, 0}, SpliceCase{-255, 1, 1}));

TEST_F(PumpTest, AFreshRecordIsZeroFilled) {
    redir *r = make(sink16, source16, 3);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(pump_fn(sink16), r->sink);
    EXPECT_EQ(pump_fn(source16), r->source);
    EXPECT_EQ(3, r->splice);
    const redir zero = {};
    EXPECT_EQ(0, memcmp(zero.sinkargs, r->sinkargs, sizeof zero.sinkargs));
    EXPECT_EQ(0, memcmp(zero.sourceargs, r->sourceargs, sizeof zero.sourceargs));
    EXPECT_EQ(0, memcmp(zero.fill, r->fill, sizeof zero.fill));

    startredironce(r);
    Args sink = {};
    sink[2] = source_result;
    const std::vector<Call> expected = {{'S', {}}, {'K', sink}};
    EXPECT_EQ(expected, calls);
}

TEST_F(PumpTest, TheSinksResultComesBackWhateverTheSourceReturned) {
    redir *r = numbered_record(1);
    for (int32_t from_source : {0, -1, 0x7FFFFFFF})
        for (int32_t from_sink : {0, -5, INT32_MIN, 0xFF}) {
            source_result = from_source;
            sink_result = from_sink;
            EXPECT_EQ(from_sink, startredironce(r));
        }
}

TEST_F(PumpTest, FunctionsWithFewerParametersGetTheLeadingArguments) {
    redir *r = make(as_pump(sink2), as_pump(source0), 2);
    r->sinkargs[0] = 50;
    r->sinkargs[1] = 999;
    source_result = 8;
    EXPECT_EQ(42, startredironce(r));  // sink2(50, 8)

    r = make(as_pump(sink1), as_pump(source3), 16);
    const Args source = numbered(200);
    memcpy(r->sourceargs, source.data(), sizeof r->sourceargs);
    r->sinkargs[0] = 7;
    EXPECT_EQ(7, startredironce(r));  // the result went to argument 16, which sink1 ignores

    const std::vector<Call> expected = {{'S', {}}, {'K', {50, 8}}, {'S', {200, 201, 202}}, {'K', {7}}};
    EXPECT_EQ(expected, calls);
}

TEST_F(PumpTest, EachStepReadsTheRecordAfresh) {
    redir *r = numbered_record(1);
    startredironce(r);
    r->splice = 16;
    r->sinkargs[0] = -100;
    r->sourceargs[15] = -215;
    startredironce(r);
    r->sink = as_pump(sink1);
    r->source = as_pump(source0);
    r->splice = 1;
    EXPECT_EQ(source_result, startredironce(r));

    Args first = numbered(100), second = numbered(100), source = numbered(200);
    first[0] = source_result;
    second[0] = -100;
    second[15] = source_result;
    source[15] = -215;
    const std::vector<Call> expected = {{'S', numbered(200)}, {'K', first}, {'S', source},
                                        {'K', second},        {'S', {}},    {'K', {source_result}}};
    EXPECT_EQ(expected, calls);
}

// The source may rewrite the record: the sink is called as the record stands
// after the source returned.
redir *rewritten;
int32_t source_moving_the_splice() {
    rewritten->splice = 2;
    rewritten->sinkargs[0] = 77;
    return 5;
}

TEST_F(PumpTest, TheSinkSeesWhatTheSourceChangedInTheRecord) {
    rewritten = make(as_pump(sink2), as_pump(source_moving_the_splice), 1);
    EXPECT_EQ(72, startredironce(rewritten));  // sink2(77, 5)
}

TEST_F(PumpTest, NullFunctionsGiveNoRecordAndANullRecordCallsNothing) {
    EXPECT_EQ(nullptr, initredir(nullptr, source16, 1));
    EXPECT_EQ(nullptr, initredir(sink16, nullptr, 1));
    EXPECT_EQ(nullptr, initredir(nullptr, nullptr, 1));
    EXPECT_EQ(0, startredironce(nullptr));
    startredir(nullptr);  // returns at once
    EXPECT_TRUE(calls.empty());
}

// ------------------------------------------------------------ endless relay

// Each relay thread counts its own steps; its sink ends the thread after
// `steps_per_thread` steps. Saved sink argument 0 names the thread's record,
// the source's result (spliced into argument 2) is the step number.
constexpr int kRelays = 2, kStepsPerThread = 5;
std::vector<int32_t> relayed[kRelays];
thread_local int32_t steps_taken;

int32_t counting_source() { return ++steps_taken; }
int32_t relay_sink(int32_t relay, int32_t step) {
    relayed[relay].push_back(step);
    if (step == kStepsPerThread) pthread_exit(nullptr);
    return 0;
}

struct RelayThread {
    decltype(&::startredir) startredir;
    redir *record;
    static void *run(void *p) {
        const RelayThread *t = static_cast<const RelayThread *>(p);
        t->startredir(t->record);
        return p;  // startredir returned: the test sees it
    }
};

TEST_F(PumpTest, StartredirRelaysWithoutEndUntilItsThreadEnds) {
    RelayThread threads[kRelays];
    pthread_t ids[kRelays];
    for (int i = 0; i < kRelays; ++i) {
        relayed[i].clear();
        threads[i] = {startredir, make(as_pump(relay_sink), as_pump(counting_source), 2)};
        threads[i].record->sinkargs[0] = i;
    }
    for (int i = 0; i < kRelays; ++i) ASSERT_EQ(0, pthread_create(&ids[i], nullptr, RelayThread::run, &threads[i]));
    for (int i = 0; i < kRelays; ++i) {
        void *result = nullptr;
        ASSERT_EQ(0, pthread_join(ids[i], &result));
        EXPECT_EQ(nullptr, result) << "startredir returned on thread " << i;
        EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), relayed[i]) << "thread " << i;
    }
}

}  // namespace
