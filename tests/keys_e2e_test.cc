// Keys on a real terminal: break, pause and printer echo.
