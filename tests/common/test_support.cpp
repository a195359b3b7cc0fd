// Anchor of the test-support library; the fixtures live in the other files of this folder.
