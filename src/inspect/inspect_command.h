#pragma once

// inspect/: kesp_inspect, the reader of workspaces. The command line (inspect_command.h); reading
// the index (index_reader.h) and telling its unmarked record kinds apart (index_kinds.h); opening a
// workspace (workspace_reader.h); reading geometry files (geometry_reader.h); and what the command
// makes of them: the summary as text or JSON (summary.h), the check (verify.h), the OBJ export
// (export_obj.h).

// kesp_inspect: shows, checks and exports what a workspace holds. Returns the exit status:
// 0 when all went well (and, with --verify, everything holds), 1 when a problem was found or an
// export failed, 2 for a wrong command line.
int run_kesp_inspect(int argc, char** argv);
