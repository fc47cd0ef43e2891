// The simulated desktop is built here.
