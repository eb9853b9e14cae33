// The two probers side by side, on the same images in one run: the plain one
// (one mutex, two condition variables) and the lock-free one. Each pass
// probes every image of the directory through a prober fed as the rewrite's
// look-ahead feeds it (the window filled to the prober's capacity, topped up
// once half of it is taken), and takes the results in order; the passes
// alternate between the two, the one that goes first changing each time, so
// that both see the same cache and the same load. Prints each pass's wall
// and CPU time, then the medians and their ratio.
//
//   pixdim_prober_bench [-n FILES] [-r PASSES] [-j JOBS] DIR
//
// DIR/GIFS is made with FILES GIF headers unless it is there already (then
// its files are used as they are). -j as pixdim's: 0 (the default) for its
// default rule, 8 workers while probes are quick and 64 once they wait.
// Run it under bench/latency.c's shim (PIXDIM_LATENCY_DIR=DIR/GIFS) to see
// them with slow opens.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "probe/image_probe.h"
#include "probe/prober.h"

namespace {

using pixdim::Prober;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Pass {
  double wall = 0;
  double cpu = 0;
  std::size_t pictures = 0;
};

// As the look-ahead does (src/rewrite/lookahead.cpp).
Pass ProbeAll(Prober::Kind kind, const pixdim::ImageProbe& probe,
              const std::vector<std::string>& names, unsigned jobs) {
  constexpr unsigned kQuickJobs = 8;
  constexpr unsigned kWaitingJobs = 64;
  constexpr unsigned kProbesPerJob = 4;
  const unsigned quick =
      jobs == 0 ? std::clamp(std::thread::hardware_concurrency(), 2U, kQuickJobs) : jobs;
  const unsigned most = jobs == 0 ? kWaitingJobs : jobs;
  Pass pass;
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<Prober> prober =
        Prober::Make(kind, probe, quick, most, std::size_t{kProbesPerJob} * most);
    std::size_t queued = 0;
    for (std::size_t taken = 0; taken < names.size(); ++taken) {
      if (prober->outstanding() <= prober->capacity() / 2) {
        while (queued < names.size() && prober->outstanding() < prober->capacity()) {
          prober->Queue(names[queued++]);
        }
        prober->Release();
      }
      pass.pictures += prober->TakeNext().outcome == pixdim::ProbeOutcome::kPicture ? 1 : 0;
    }
  }
  pass.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pass.cpu = CpuSeconds() - cpu;
  return pass;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void MakeImages(const std::string& folder, int files) {
  ::mkdir(folder.c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%06d.gif", i);
    std::ofstream out(folder + name, std::ios::binary);
    const unsigned width = 320 + static_cast<unsigned>(i % 960);
    const char header[] = {'G',
                           'I',
                           'F',
                           '8',
                           '9',
                           'a',
                           static_cast<char>(width & 0xFF),
                           static_cast<char>(width >> 8),
                           '\xC8',
                           '\0',
                           '\xF7',
                           '\0',
                           '\0'};
    out.write(header, sizeof header);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int files = 100000;
  int passes = 7;
  unsigned jobs = 0;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      files = std::atoi(argv[++i]);
    } else if (arg == "-r" && i + 1 < argc) {
      passes = std::atoi(argv[++i]);
    } else if (arg == "-j" && i + 1 < argc) {
      jobs = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      dir = arg;
    }
  }
  if (dir.empty() || files < 1 || passes < 1) {
    std::fprintf(stderr, "usage: pixdim_prober_bench [-n FILES] [-r PASSES] [-j JOBS] DIR\n");
    return 2;
  }
  const std::string folder = dir + "/GIFS";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    ::mkdir(dir.c_str(), 0755);
    MakeImages(folder, files);
  }

  pixdim::host::Resolver resolver;
  std::shared_ptr<pixdim::host::Directory> directory;
  if (!resolver.OpenDirectory(folder, &directory).ok()) {
    std::fprintf(stderr, "pixdim_prober_bench: cannot open %s\n", folder.c_str());
    return 1;
  }
  const pixdim::host::NameIndex* listing = resolver.ListingOf(*directory);
  const pixdim::host::ImageFolder images(directory, listing);
  const pixdim::FolderProbe probe(images);
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P%06d.GIF", i);  // found through the listing
    names.emplace_back(name);
  }

  const Prober::Kind kinds[] = {Prober::Kind::kPlain, Prober::Kind::kLockFree};
  const char* labels[] = {"plain", "lock-free"};
  std::vector<double> wall[2];
  std::vector<double> cpu[2];
  // A pass of each first, not counted: the page cache and the allocator warm.
  for (Prober::Kind kind : kinds) (void)ProbeAll(kind, probe, names, jobs);
  for (int pass = 0; pass < passes; ++pass) {
    for (int k = 0; k < 2; ++k) {
      const int which = (pass + k) % 2;
      const Pass p = ProbeAll(kinds[which], probe, names, jobs);
      wall[which].push_back(p.wall);
      cpu[which].push_back(p.cpu);
      std::printf("pass %d %-9s wall %.4f s  cpu %.4f s  pictures %zu\n", pass + 1, labels[which],
                  p.wall, p.cpu, p.pictures);
    }
  }
  std::printf("median  plain wall %.4f s cpu %.4f s;  lock-free wall %.4f s cpu %.4f s\n",
              Median(wall[0]), Median(cpu[0]), Median(wall[1]), Median(cpu[1]));
  std::printf("lock-free / plain: wall %.3f  cpu %.3f\n", Median(wall[1]) / Median(wall[0]),
              Median(cpu[1]) / Median(cpu[0]));
  return 0;
}
