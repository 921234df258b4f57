// The process entry of the agent.
#include "shell/startup.h"

int main() {
  kestrovane::shell::run();
}
