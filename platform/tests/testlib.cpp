// Has C linkage so the loader finds it under the plain name loadme_answer.
extern "C" int loadme_answer() { return 42; }
