"""The steps of making a release that are more than a command or two: the
signing keys checked before the build, the bills of materials, the build
record; and what the release's own check shares with them (certificates
and OpenPGP keys read back)."""
