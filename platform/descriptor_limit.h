#pragma once
// How many descriptors the process may hold open. Called once at start-up.
namespace lw {

// Raises the soft limit on open descriptors to the hard one. The usual soft
// limit (1,024) is a guard for programs that still use select(), which the
// host does not; with it, a burst of connections to the endpoint, a browser
// with many pages or a large capture could leave the host unable to save
// token.txt at its close. Returns the soft limit in force afterwards; when
// the system refuses, the limit stays as it was.
long RaiseDescriptorLimit();

}  // namespace lw
