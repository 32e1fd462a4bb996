// Thread counts, the topology behind them, and the environment variables that do not change them.

#include "frame/threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frame/environment.h"
#include "platform/testing.h"
#include "platform/tkr.h"

namespace zul::frame {
namespace {

using Variables = std::map<std::string, std::string>;

// Checks how thread counts follow from the machine's topology and a thread's own override, and how
// environment variables are parsed. Answers are kept after the first query, so the fixture's
// setters state a machine or a set of variables and then have the kept answers forgotten.
// Tear-down clears the variables and resets the topology, so that one test's machine does not
// reach the next.
class Threads : public ::testing::Test {
protected:
    void TearDown() override {
        set_variables({});
        testing::reset_topology();
    }

    static void set_machine(int packages, int physical, int logical) {
        testing::set_topology(packages, physical, logical);
        // This has to follow the change, or counts kept from the previous machine would still be
        // returned.
        forget_topology();
    }

    /// Leaves exactly these of the library's variables set.
    static void set_variables(const Variables& variables) {
        // Variables of MPI launchers and OpenMP are cleared too, because the environment that
        // started the tests may have set them.
        for (const char* name :
             {"ZUL_NUM_THREADS", "ZUL_NUM_STRIPES", "ZUL_DOMAIN_NUM_THREADS", "ZUL_DYNAMIC",
              "OMP_NUM_THREADS", "Q_MPI_THREAD_LEVEL", "ZUL_MPI_PPN", "Q_MPI_PIN_MAPPING",
              "Q_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", "OMPI_COMM_WORLD_LOCAL_SIZE",
              "MPI_LOCALNRANKS"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
        forget_topology();
    }
};

TEST_F(Threads, CountsFollowTheTopologyAndAreNeverZero) {
    // Cores are divided evenly among the packages and the rest is dropped: 7 cores on 2 packages
    // give 3 each and 6 threads. Fewer than one package counts as one, and so does a machine
    // without cores. The ht answer is 1 only in the first row, where 24 logical processors exceed
    // 12 cores.
    const struct {
        int packages, physical, logical;
        int threads, cores_per_package, ht;
    } cases[] = {
        {2, 12, 24, 12, 6, 1}, {1, 12, 12, 12, 12, 0}, {2, 7, 7, 6, 3, 0},
        {0, 4, 4, 4, 4, 0},    {4, 2, 2, 2, 1, 0},     {-1, 0, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.physical << " cores on " << c.packages);
        set_machine(c.packages, c.physical, c.logical);
        EXPECT_EQ(zul_serv_get_max_threads(), c.threads);
        EXPECT_EQ(zul_serv_get_ncorespercpu(), c.cores_per_package);
        // The package count answered can be lower than the one stated: 2 cores on 4 packages give
        // 2 / 1 = 2.
        EXPECT_EQ(zul_serv_get_ncpus(), c.threads / c.cores_per_package);
        EXPECT_EQ(zul_serv_get_nlogicalcores(), std::max(c.logical, 1));
        EXPECT_EQ(zul_serv_get_ht(), c.ht);
    }
}

TEST_F(Threads, AnOverrideNestsAndOnlyAPositiveOneCounts) {
    set_machine(1, 6, 6);
    {
        const ThreadOverride outer(20);
        {
            // A negative override is stored, as the -3 returned below shows, but does not count.
            // The answer then falls back to the topology's 6 and not to the outer 20.
            const ThreadOverride inner(-3);
            EXPECT_EQ(max_threads(), 6);
            EXPECT_EQ(zul_serv_set_num_threads_local(1), -3);
            EXPECT_EQ(max_threads(), 1);
        }
        // The inner guard puts 20 back although the setter changed the value in the meantime.
        EXPECT_EQ(max_threads(), 20);
        EXPECT_EQ(topology_threads(), 6);
    }
    // With both guards gone the stored value is 0, which stands for no override.
    EXPECT_EQ(zul_serv_set_num_threads_local(0), 0);
}

TEST_F(Threads, RacingFirstCallersEachKeepTheirOwnOverride) {
    set_machine(2, 12, 24);
    zul_serv_thr_cleanup();  // The threads then race to create the override's key as well.
    constexpr int callers = 8;
    // The first latch makes the first queries coincide. The second holds the threads until all
    // eight overrides are set, so one that leaked into another thread would show in the last
    // check.
    std::latch start(callers);
    std::latch all_set(callers);
    std::vector<std::jthread> threads;
    for (int own = 1; own <= callers; ++own) {
        // The number is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, own] {
            start.arrive_and_wait();
            EXPECT_EQ(max_threads(), 12);
            const ThreadOverride guard(own);
            all_set.arrive_and_wait();
            EXPECT_EQ(max_threads(), own);
        });
    }
}

TEST_F(Threads, NeitherTheEnvironmentNorASetterChangesACount) {
    set_machine(1, 6, 6);
    // Setting the variables also forgets the kept answers, so the 6 expected below is worked out
    // with them in place.
    set_variables({{"ZUL_NUM_THREADS", "2"}, {"ZUL_DOMAIN_NUM_THREADS", "ZUL_DOMAIN_BLAS=4"}});
    zul_serv_set_num_threads(3);
    EXPECT_EQ(zul_serv_domain_set_num_threads(3, ZUL_DOMAIN_BLAS), 1);
    EXPECT_EQ(zul_serv_get_max_threads(), 6);
    // The domain still answers 1, although the setter asked for 3 and the variable for 4.
    EXPECT_EQ(zul_serv_domain_get_max_threads(ZUL_DOMAIN_BLAS), 1);
    // The other controls are constants too, and their setters change nothing.
    zul_serv_set_dynamic(0);
    zul_serv_set_num_stripes(5);
    zul_serv_mpi_safe();
    EXPECT_EQ(zul_serv_get_dynamic(), 1);
    EXPECT_EQ(zul_serv_get_num_stripes(), 1);
    EXPECT_EQ(zul_serv_get_thread_layer(), 4);
    EXPECT_EQ(zul_serv_get_max_threads(), 6);
    EXPECT_EQ(zul_serv_omp_in_parallel(), 0);
}

TEST_F(Threads, VariablesAreParsed) {
    using E = Environment;
    // 254 zeros and a 7 make 255 characters, which still parse as 7; with one more the value is
    // rejected.
    const std::string fits = std::string(254, '0') + "7";
    const std::string too_long = fits + "7";
    const std::string list = "ZUL_DOMAIN_NUM_THREADS";
    // A thread count that is malformed, negative or too large reads as 1, while 0 reads as unset.
    // 4294967300 is 2^32 + 4 and would pass for 4 if it were cut to 32 bits.
    const struct {
        // In a domain list, ZUL_DOMAIN_ALL sets the general count unless ZUL_NUM_THREADS is given,
        // and the first of two entries for a domain wins. Surrounding quotes are dropped, and a
        // blank may stand for the equals sign. A domain without a number gets 1, but an entry
        // without a name ends the reading, so the FFT entry after it stays unset.
        Variables variables;
        int E::*field;
        int expected;
    } cases[] = {
        {{{"ZUL_NUM_THREADS", "4x"}}, &E::threads, 1},
        {{{"ZUL_NUM_THREADS", "-4"}}, &E::threads, 1},
        {{{"ZUL_NUM_THREADS", "0"}}, &E::threads, E::unset},
        {{{"ZUL_NUM_THREADS", "4294967300"}}, &E::threads, 1},
        {{{"ZUL_NUM_THREADS", fits}}, &E::threads, 7},
        {{{"ZUL_NUM_THREADS", too_long}}, &E::threads, 1},
        {{{"OMP_NUM_THREADS", "4,2"}}, &E::omp_threads, 1},
        {{{"ZUL_NUM_STRIPES", "0"}}, &E::stripes, 0},
        {{{"ZUL_NUM_STRIPES", too_long}}, &E::stripes, E::unset},
        {{{list, "ZUL_DOMAIN_ALL=2, ZUL_DOMAIN_BLAS=4"}}, &E::threads, 2},
        {{{list, "ZUL_DOMAIN_ALL=2"}, {"ZUL_NUM_THREADS", "8"}}, &E::threads, 8},
        {{{list, "'OTHER=2;ZUL_DOMAIN_VML = 4:ZUL_DOMAIN_VML=5'"}}, &E::vml_threads, 4},
        {{{list, "ZUL_DOMAIN_QUARVEN 3"}}, &E::quarven_threads, 3},
        {{{list, "ZUL_DOMAIN_BLAS="}}, &E::blas_threads, 1},
        {{{list, "ZUL_DOMAIN_FFT"}}, &E::fft_threads, 1},
        {{{list, "=3 ZUL_DOMAIN_FFT=2"}}, &E::fft_threads, E::unset},
        {{}, &E::dynamic, 1},
        {{{"ZUL_DYNAMIC", "'false'"}}, &E::dynamic, 0},
        {{{"ZUL_DYNAMIC", "False"}}, &E::dynamic, 1},
        {{}, &E::mpi_thread_level, E::unset},
        {{{"Q_MPI_THREAD_LEVEL", "3"}}, &E::mpi_thread_level, 3},
        {{{"Q_MPI_THREAD_LEVEL", "4"}}, &E::mpi_thread_level, 0},
        {{{"ZUL_MPI_PPN", "3"}, {"MPI_LOCALNRANKS", "4"}}, &E::processes_per_node, 3},
        {{{"ZUL_MPI_PPN", "0"}, {"MPI_LOCALNRANKS", "4"}}, &E::processes_per_node, 4},
        {{{"ZUL_MPI_PPN", "4294967300"}}, &E::processes_per_node, E::unset},
        {{{"Q_MPI_PIN_MAPPING", "2:0,1"}}, &E::processes_per_node, 2},
        {{{"Q_MPI_PIN_MAPPING", "2"}}, &E::processes_per_node, E::unset},
        {{{"OMPI_COMM_WORLD_LOCAL_SIZE", "2x"}}, &E::processes_per_node, E::unset},
    };
    // The remaining rows cover single settings. "False" with a capital does not switch dynamic
    // off, and an MPI level of 4 reads as 0. For processes per node, ZUL_MPI_PPN comes before the
    // launcher's variable unless it is 0, and a pin mapping counts only with its colon.
    for (const auto& [variables, field, expected] : cases) {
        set_variables(variables);
        EXPECT_EQ(read_environment().*field, expected) << ::testing::PrintToString(variables);
    }
}

TEST_F(Threads, FirstAnswersAreKept) {
    set_machine(1, 6, 6);
    set_variables({});
    EXPECT_EQ(zul_serv_get_max_threads(), 6);

    // The topology is changed here without forgetting the kept answers, so the count stays 6 and
    // does not drop to 2.
    testing::set_topology(1, 2, 2);
    setenv("ZUL_MPI_PPN", "4", 1);
    EXPECT_EQ(zul_serv_get_max_threads(), 6);
    EXPECT_EQ(zul_serv_mpi_get_ppn(), -1);
}

}  // namespace
}  // namespace zul::frame

namespace zul::frame {
namespace {

// ctest runs this with ZUL_TOPOLOGY=2,32,64; elsewhere it has nothing to check.
TEST(StatedTopology, StandsForTheMachineAndItsWorkers) {
    const char* stated = std::getenv("ZUL_TOPOLOGY");
    // The numbers below hold for this one machine, so another stated topology is skipped too.
    if (stated == nullptr || std::string(stated) != "2,32,64") GTEST_SKIP();
    EXPECT_EQ(zul_serv_get_ncpus(), 2);
    EXPECT_EQ(zul_serv_get_ncorespercpu(), 16);
    EXPECT_EQ(zul_serv_get_nlogicalcores(), 64);
    EXPECT_EQ(zul_serv_get_max_threads(), 32);
    // Worker threads follow the 64 logical processors, whereas the thread count above follows the
    // 32 cores.
    EXPECT_EQ(tkr::default_thread_count(), 64);
}

}  // namespace
}  // namespace zul::frame
