// Paged external memory.
