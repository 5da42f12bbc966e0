#include <cstdio>

int main() {
  std::fputs("tapeloom: nothing here yet\n", stderr);
  return 1;
}
