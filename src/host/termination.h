// What the host layers share about termination requests: the platform's
// handler notes one here, and the run asks for it or holds it off.
#ifndef PIXDIM_HOST_TERMINATION_H_
#define PIXDIM_HOST_TERMINATION_H_

namespace pixdim::host {

// Called from a signal or console handler: only the first request counts.
void NoteTermination(int signal);
// The request noted, whether or not a run holds it off.
int NotedTermination();
// The request noted, which is then no longer noted.
int TakeNotedTermination();

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_TERMINATION_H_
