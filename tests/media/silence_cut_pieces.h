// Edits as a silence cut lays them out: frame-aligned pieces of one talk, out of order, end to
// end, each placed at the running sum of the lengths before it in floating point, the way the
// editing tools write them, so that an edge may lie a rounding error off the frame it stands for.
#pragma once

#include <random>
#include <vector>

namespace vantory::testing {

struct CutPiece {
  double at = 0;
  double in = 0;
  double out = 0;
};

// `count` pieces of 2 to 45 frames at `fps`, each from a frame of the first `source_frames`.
inline std::vector<CutPiece> silence_cut_pieces(std::mt19937& random, int count, int source_frames,
                                                double fps) {
  std::uniform_int_distribution<int> first_frame(0, source_frames);
  std::uniform_int_distribution<int> frames(2, 45);
  std::vector<CutPiece> pieces;
  double at = 0;
  for (int k = 0; k < count; ++k) {
    const int first = first_frame(random);
    const double in = first / fps;
    const double out = (first + frames(random)) / fps;
    pieces.push_back({at, in, out});
    at += out - in;
  }
  return pieces;
}

} // namespace vantory::testing
