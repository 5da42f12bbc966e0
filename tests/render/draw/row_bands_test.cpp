/*
 * Checks that splitting a row count into bands visits each row once per run, for empty and tiny
 * inputs too.
 */
#include "render/draw/row_bands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tapeloom {
namespace {

TEST(RowBands, EveryRowRunsExactlyOnceWhateverTheThreadCount) {
  for (unsigned threads : {0u, 1u, 3u}) {
    RowBands bands(threads);
    for (std::uint32_t rows : {0u, 1u, 5u, 7u, 1000u}) {
      std::vector<std::atomic<int>> hits(rows);
      // Using the same bands three times makes a lost or doubled row show as a count other than 3.
      for (int round = 0; round < 3; ++round)
        bands.run(rows, [&](std::uint32_t b, std::uint32_t e) {
          for (std::uint32_t r = b; r < e; ++r) hits[r].fetch_add(1);
        });
      for (std::uint32_t r = 0; r < rows; ++r) ASSERT_EQ(hits[r].load(), 3) << threads << " threads, row " << r;
    }
  }
}

}  // namespace
}  // namespace tapeloom
