/*
 * Forwards the process arguments to KelvaraMain and returns its exit status.
 */
#include "app/kelvara_main.h"

int main(int argc, char** argv) { return app::KelvaraMain(argc, argv); }
