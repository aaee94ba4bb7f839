// The miner's side of the channel from bicdriver: the driver that starts the miner names an
// inherited pipe and its own process id in ORX_DRIVER_CHANNEL ("FD:PID"); a miner that finds it
// ends when its driver ends and reports its progress on the pipe, one byte per report. Without
// the variable (a miner run by hand) every routine here does nothing.
#pragma once

// Reads the variable; when it names a pipe, has the kernel kill the miner when its parent ends
// (PR_SET_PDEATHSIG) and ends the process at once when the driver has already gone.
void LINK_start();
// Reports that the data file is read for good and the solution file, when named, is open.
void LINK_report_loaded();
// Reports the successful end: the solution file is written and closed, the process exits next.
void LINK_report_end();
