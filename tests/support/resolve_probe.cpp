// ferlo_resolve_probe CODE: resolves a CRS argument in a process of its own, as a later run of
// either program would, and prints the label, the checked PROJ string and the WKT, one a line.
#include <cstdio>

#include "crs/resolve.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ferlo_resolve_probe CODE\n");
    return 2;
  }
  const auto r = ferlo::resolve_crs(argv[1]);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%s\n%s\n%s\n", r->label.c_str(), r->proj.c_str(), r->wkt.value_or("").c_str());
  return 0;
}
