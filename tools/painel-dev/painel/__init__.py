"""Local stand-in for the web panel and the Firebase services the agent talks to."""
