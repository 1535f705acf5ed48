#pragma once

// kesp_inspect: shows, checks and exports what a workspace holds. Returns the exit status:
// 0 when all went well (and, with --verify, everything holds), 1 when a problem was found or an
// export failed, 2 for a wrong command line.
int run_workspace_reader(int argc, char** argv);
