// Carries the project-wide precompiled header.
