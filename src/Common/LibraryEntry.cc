// The shared library's own translation unit. Loading runs no code beyond the
// static objects of the core (the constant strings and Boost's statics).
