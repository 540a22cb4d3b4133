-- The login view of the sample game.
LoginView = {}
function LoginView.show() return "login" end
return LoginView
