-- Message ids of the sample protocol.
Protocol = {
    Login = 1001,
    EnterScene = 1002,
}
return Protocol
