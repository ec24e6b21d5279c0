# The netmail gateway's end-to-end tests against a peer mail tosser; registered here.
