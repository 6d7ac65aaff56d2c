// Observation of the ZtString destructions of a process, for the unload test.
#ifndef STRING_DESTRUCTION_OBSERVER_H
#define STRING_DESTRUCTION_OBSERVER_H

// Called with the address of every ZtString about to be destroyed; defined by the test.
void note_string_destroyed(const void* string) noexcept;

#endif
